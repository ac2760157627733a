// Reading a binary model file: the input (a caller's stream from its offset 0, a document fetched over HTTP and
// read in place, or a file), then every record up to the last counted model record. Schema records rebuild their
// schemas; each model record's payload is read whole into a block of exactly its length and restored from it.

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>

#include "ZemSDMBinDico.h"
#include "ZemSDMBinExtensions.h"
#include "ZemSDMBinIO.h"
#include "ZemSDMBinReadSource.h"
#include "ZemSDMBinary.h"
#include "ZemSDMBinaryFormat.h"
#include "ZemSdaiRollArea.h"
#include "ZemSdaiThreads.h"

namespace {

using namespace ZemSDMBinaryMessage;
namespace Format = ZemSDMBinaryFormat;

// Lines are appended one by one; a count from the bytes only sets how much room is made first, within a bound.
constexpr int kLineRoomBound = 4096;

// A text-form line list read from `in` into `lines` (null: read past): `count` lines of at most 999 characters
// each, the newline consumed. False (with `failedLine` set to the number of the line that could not be read) when
// the input ends or a line is longer.
bool ReadLines(std::istream& in, int count, ZemListValZemUnicodeString* lines, int& failedLine) {
  char buffer[Format::kMaxSchemaLine + 1];
  for (int line = 1; line <= count; ++line) {
    in.getline(buffer, sizeof buffer);
    if (in.fail()) {
      failedLine = line;
      return false;
    }
    std::size_t length = static_cast<std::size_t>(in.gcount());
    if (!in.eof() && length > 0) --length;  // the newline
    if (lines != nullptr) lines->Append(ZemUnicodeString(std::string_view(buffer, length)));
  }
  return true;
}

}  // namespace

SdaiSetClassOfSdaiModelH* ZemSDMBinary::Read() {
  SdaiSession* session = nullptr;
  ReadSource source;
  const ReadScope scope(*this);
  const int modelCount = BeginRead(source, false, session);
  if (modelCount == 0) return nullptr;
  int restored = 0;
  if (!ReadRecords(source.Stream(), modelCount, session, nullptr, restored)) return nullptr;
  if (restored != modelCount) Raise(__LINE__, sdaiSY_ERR_OTHER, kPartiallyProcessed);
  if (restored == 0) return nullptr;
  HandOver();
  return modelSet_;
}

int ZemSDMBinary::BeginRead(ReadSource& source, bool partial, SdaiSession*& session) {
  session = SdaiSession::CurrentSession();
  if (session == nullptr) session = SdaiSession::OpenSession();
  if (modelCounter_ != 0 || setHandedOver_) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, partial ? kNoModelBeforeReading : kAddBeforeRead);
    return 0;
  }
  // A partial read opens a path as it is named; a whole read also takes URLs and resolves paths.
  bool opened = false;
  if (path_ == nullptr) {
    opened = source.OpenStream(stream_, true);
  } else {
    opened = partial ? source.OpenFile(path_) : source.OpenPath(path_);
  }
  if (!opened) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, partial ? kQueryFileDoesNotExist : kFileDoesNotExist);
    return 0;
  }
  input_ = &source.Input();
  integrity_ = &source.Integrity();
  decompressing_ = source.Decompressing();
  integrity_->LookAtTheEnd();
  const int modelCount = ReadGeneralHeader(source.Stream());
  if (modelCount > 0 && integrity_->GeneralHeaderEnded() == ZemSDMBinIntegrity::Verdict::kDiffers) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, kHeaderDamaged);
    return 0;
  }
  return modelCount;
}

ZemSDMBinary::ReadScope::~ReadScope() {
  file_.input_ = nullptr;
  file_.integrity_ = nullptr;
  file_.decompressing_ = nullptr;
  file_.pendingVersionSchemas_.clear();
  file_.ReleaseRecordStrings();
}

bool ZemSDMBinary::ReadRecords(std::istream& in, int modelCount, SdaiSession* session, const SdaiString* onlySchema,
                               int& restored) {
  using Verdict = ZemSDMBinIntegrity::Verdict;
  std::vector<RestoredModel> models;
  // A read that a failure stops leaves the models restored before it in the object's set, unchecked (the read
  // returns nothing).
  struct KeepOnFailure {
    ZemSDMBinary& file;
    std::vector<RestoredModel>& models;
    ~KeepOnFailure() {
      for (const RestoredModel& kept : models) {
        if (kept.model != nullptr) (void)file.modelSet_->Add(kept.model);
      }
    }
  } keep{*this, models};
  for (int record = 0; record < modelCount;) {
    ModelHeader header;
    const int result = ReadModelHeader(in, &header);
    if (result == 0) {
      if (onlySchema == nullptr && in.fail()) Raise(__LINE__, sdaiSY_ERR_OTHER, kModelReadingFailed);
      return false;
    }
    const bool wanted = onlySchema == nullptr || *onlySchema == schemaName_.c_str();
    if (result < 0) {
      // A schema record of a schema whose models are not wanted is only passed over.
      if (!wanted && header.kind >= Format::kDictionarySchemaRecord) {
        if (PassOverSchemaRecord(in, header) != 0) {
          Raise(__LINE__, sdaiSY_ERR_OTHER, kModelReadingFailed);
          return false;
        }
        (void)integrity_->RecordEnded(true);
      } else if (!ReadCheckedSchemaRecord(in, header)) {
        return false;
      } else {
        models.push_back({nullptr, integrity_->RecordsRead() - 1, true, schemaName_});
      }
      ReleaseRecordStrings();
      continue;
    }
    // The payload of a model that is not wanted is passed over, never held.
    ZemSDMBinBlock payload;
    if (!(wanted ? input_->ReadBlock(result, payload) : input_->Skip(result))) {
      Raise(__LINE__, sdaiSY_ERR_OTHER, kModelReadingFailed);
      return false;
    }
    if (header.persistent != 0) {
      Raise(__LINE__, sdaiSY_ERR_OTHER, kPersistentRepository);
      return false;
    }
    // A record that differs from the file's trailer is refused before anything is made of it.
    const std::size_t index = integrity_->RecordsRead();
    if (integrity_->RecordEnded(!wanted) == Verdict::kDiffers) {
      Raise(__LINE__, sdaiSY_ERR_OTHER, RecordDamaged(index + 1, "model", modelName_));
    } else if (wanted) {
      SdaiModel* model = CreateRecordModel(session);
      if (model == nullptr) {
        Raise(__LINE__, sdaiSY_ERR_OTHER, kCannotCreateModel);
        return false;
      }
      if (header.firstNumber < RuntimeVersion(model, header)) {
        Raise(__LINE__, sdaiSY_ERR_OTHER, onlySchema == nullptr ? kReadIncompatibleVersion : kPartialIncompatibleVersion);
        models.push_back({nullptr, index, false, modelName_});
      } else if (RestorePayload(model, payload)) {
        models.push_back({model, index, false, modelName_});
      } else {
        Raise(__LINE__, sdaiSY_ERR_OTHER, kTransferFailed);
        models.push_back({nullptr, index, false, modelName_});
      }
    }
    payload.Release();
    ReleaseRecordStrings();
    ++record;
  }
  restored = AcceptRestored(in, models);
  models.clear();
  return true;
}

// A schema record is checked before the schema reader sees it when the trailer is known and tells its length: its
// content is read whole first. Otherwise it is read as it comes and checked with the other records at the end.
bool ZemSDMBinary::ReadCheckedSchemaRecord(std::istream& in, const ModelHeader& header) {
  using Verdict = ZemSDMBinIntegrity::Verdict;
  const std::size_t index = integrity_->RecordsRead();
  const std::int64_t contentLength = integrity_->ExpectedContentLength();
  int result = 1;
  if (contentLength >= 0) {
    std::string content;
    if (!input_->ReadText(contentLength, content)) {
      Raise(__LINE__, sdaiSY_ERR_OTHER, kModelReadingFailed);
      return false;
    }
    if (integrity_->RecordEnded(false) == Verdict::kDiffers) {
      Raise(__LINE__, sdaiSY_ERR_OTHER, RecordDamaged(index + 1, "schema", schemaName_));
      return false;
    }
    ZemSDMBinMemoryBuffer buffer(content.data(), content.size());
    std::istream held(&buffer);
    result = ReadSchemaRecord(held, header);
  } else {
    result = ReadSchemaRecord(in, header);
    (void)integrity_->RecordEnded(false);
  }
  if (result != 0) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, kSchemaRestorationFailed);
    return false;
  }
  return true;
}

int ZemSDMBinary::AcceptRestored(std::istream& in, const std::vector<RestoredModel>& models) {
  using Verdict = ZemSDMBinIntegrity::Verdict;
  integrity_->ReadFollowingTrailer(in);
  if (integrity_->State() == ZemSDMBinIntegrity::Trailer::kDamaged) Raise(__LINE__, sdaiSY_ERR_OTHER, kTrailerDamaged);
  const bool headerDamaged = integrity_->GeneralHeader() == Verdict::kDiffers;
  if (headerDamaged) Raise(__LINE__, sdaiSY_ERR_OTHER, kHeaderDamaged);
  // The rest of a compressed stream is read to its end, within a bound, so that its checksum is verified.
  if (decompressing_ != nullptr) ZemSDMBinDrain(in);
  const bool decompressionFailed = decompressing_ != nullptr && decompressing_->Failed();
  // A schema record that differs rebuilt its schema from changed bytes: no model of the file is trusted then, as a
  // read that checks it before use stops there.
  bool schemaDamaged = false;
  for (const RestoredModel& record : models) {
    schemaDamaged = schemaDamaged || (record.schema && integrity_->Record(record.record) == Verdict::kDiffers);
  }
  int accepted = 0;
  for (const RestoredModel& restoredModel : models) {
    // A record that differs is reported whatever came of it; a schema record's schema is already rebuilt.
    const bool damaged = integrity_->Record(restoredModel.record) == Verdict::kDiffers;
    if (damaged) {
      Raise(__LINE__, sdaiSY_ERR_OTHER,
            RecordDamaged(restoredModel.record + 1, restoredModel.schema ? "schema" : "model", restoredModel.name));
    }
    if (restoredModel.model == nullptr) continue;
    if (damaged || schemaDamaged || headerDamaged || decompressionFailed) {
      if (auto* repository = dynamic_cast<SdaiVolatileModelRepo*>(restoredModel.model->Repo())) {
        repository->DeleteModel(restoredModel.model);
      }
      continue;
    }
    (void)modelSet_->Add(restoredModel.model);
    ++accepted;
  }
  return accepted;
}

void ZemSDMBinary::HandOver() {
  modelCounter_ = -1;
  setHandedOver_ = true;
}

SdaiModel* ZemSDMBinary::CreateRecordModel(SdaiSession* session) {
  // The repository is found or opened, and the model made in it, while no other thread changes the session.
  ZemSdaiRuntimeLock lock;
  SdaiVolatileModelRepo* repository = dynamic_cast<SdaiVolatileModelRepo*>(GetRepo(session, repositoryName_.c_str()));
  if (repository == nullptr) repository = session->OpenVolatileModelRepo(repositoryName_.c_str());
  return repository != nullptr ? repository->CreateModel(modelName_.c_str(), schemaName_.c_str()) : nullptr;
}

int ZemSDMBinary::RuntimeVersion(SdaiModel* model, const ModelHeader& header) {
  SdaiSchema* schema = model->Underlying_schema();
  if (schema == nullptr) return 1;
  // A schema that a dictionary-form record of this read rebuilt has no version of its own (that form carries none):
  // it takes the version and release of its first model record.
  for (auto pending = pendingVersionSchemas_.begin(); pending != pendingVersionSchemas_.end(); ++pending) {
    if (*pending == schemaName_) {
      schema->SetVersion(header.firstNumber);
      schema->SetRelease(header.secondNumber);
      pendingVersionSchemas_.erase(pending);
      break;
    }
  }
  return schema->Version();
}

bool ZemSDMBinary::RestorePayload(SdaiModel* model, ZemSDMBinBlock& payload) {
  ZemSdaiRollArea area(kZemSdaiReceivedBytes, payload.Data(), payload.Size());
  return area.BytesToSdai(model, nullptr) == 0;
}

SdaiRepo* ZemSDMBinary::GetRepo(SdaiSession* session, const char* name) const {
  if (session == nullptr || name == nullptr) return nullptr;
  SdaiSetClassOfSdaiRepoH::Iterator servers(*session->Active_servers());
  servers.Beginning();
  while (servers.Next()) {
    SdaiRepo* repository = servers.Current();
    if (repository != nullptr && repository->Repo_name() == name) return repository;
  }
  return nullptr;
}

int ZemSDMBinary::ReadSchemaRecord(std::istream& in, const ModelHeader& header) {
  if (header.kind == Format::kTextSchemaRecord) {
    return RestoreSchema(in, header.firstNumber, header.secondNumber);
  }
  if (header.kind != Format::kDictionarySchemaRecord) return 1;
  // A schema the dictionary holds already stays as it is: its stream is only parsed past, without building a copy
  // that would be thrown away (about fifteen times cheaper for a real schema). The read then needs nothing of the
  // record but where it ends, so what only building would refuse in it (a name used twice, a supertype cycle) does
  // not stop the read, as the text form's lines are not even parsed then.
  if (SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(schemaName_) != nullptr) {
    return ZemSDMBinDico::Skip(in, header.firstNumber, header.secondNumber);
  }
  ZemSDMBinDico reader;
  const int result = reader.Restore(in, SdaiString(schemaName_.c_str()), header.firstNumber, header.secondNumber);
  if (result == 0) pendingVersionSchemas_.push_back(schemaName_);
  return result;
}

int ZemSDMBinary::PassOverSchemaRecord(std::istream& in, const ModelHeader& header) {
  if (header.kind == Format::kDictionarySchemaRecord) {
    return ZemSDMBinDico::Skip(in, header.firstNumber, header.secondNumber) == 0 ? 0 : 1;
  }
  if (header.kind != Format::kTextSchemaRecord) return 1;
  int failedLine = 0;
  return ReadLines(in, header.firstNumber, nullptr, failedLine) && ReadLines(in, header.secondNumber, nullptr, failedLine)
             ? 0
             : 1;
}

int ZemSDMBinary::RestoreSchema(std::istream& in, int creationCount, int updateCount) {
  ZemSdaiRestoreSaveForm form;
  int failedLine = 0;
  auto creationLines = std::make_unique<ZemListValZemUnicodeString>(std::clamp(creationCount, 0, kLineRoomBound));
  if (!ReadLines(in, creationCount, creationLines.get(), failedLine)) {
    std::cerr << kCannotReadCreationLine << failedLine << '\n';
    return 1;
  }
  form.SetCreationLines(creationLines.release());
  auto updateLines = std::make_unique<ZemListValZemUnicodeString>(std::clamp(updateCount, 0, kLineRoomBound));
  if (!ReadLines(in, updateCount, updateLines.get(), failedLine)) {
    std::cerr << kCannotReadUpdateLine << failedLine << '\n';
    return 1;
  }
  form.SetUpdateLines(updateLines.release());
  SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
  // Another thread reading the same schema adds it either before the test or after this addition, not between.
  ZemSdaiRuntimeLock lock;
  // A schema the dictionary holds already stays as it is; its lines only had to be read past.
  if (dictionary->GetSchemaDefinition(schemaName_) != nullptr) return 0;
  dictionary->LocalUnlock();
  if (SdaiSchema* schema = form.RestoreSchema(*dictionary)) (void)schema->BuildHashStructures();
  dictionary->CommitLocalChanges();
  return 0;
}
