// Writing a binary model file: the general header, then for each model of the set (in the set's order) its schema
// record when asked for and not yet written in this call, and its model record.

#include <array>
#include <cassert>
#include <optional>
#include <ostream>
#include <sstream>

#include "ZemSDMBinDico.h"
#include "ZemSDMBinExtensions.h"
#include "ZemSDMBinIO.h"
#include "ZemSDMBinary.h"
#include "ZemSDMBinaryFormat.h"
#include "ZemSdaiRollArea.h"
#include "ZemSdaiThreads.h"
#include "ZemSystem.h"

namespace {

using namespace ZemSDMBinaryMessage;
namespace Format = ZemSDMBinaryFormat;

void WriteBytes(std::ostream& out, std::string_view bytes) {
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::int32_t TextLength(std::string_view text) { return static_cast<std::int32_t>(text.size()); }

}  // namespace

int ZemSDMBinary::Write() { return WriteInternal(false); }

int ZemSDMBinary::WriteWithSchema() { return WriteInternal(true); }

int ZemSDMBinary::WriteMask(ZemSdaiMask* mask) {
  if (mask == nullptr) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, kMaskNull);
    return 1;
  }
  SdaiModel* model = mask->GetModel();
  if (model == nullptr) {
    Raise(__LINE__, sdaiMO_NEXS, kModelNotExist);
    Raise(__LINE__, sdaiSY_ERR_OTHER, kMaskWithoutModel);
    return 1;
  }
  (void)modelSet_->Add(model);
  ++modelCounter_;
  return WriteInternal(false);
}

int ZemSDMBinary::WriteInternal(bool withSchema) {
  // An empty set would make a file that no reader accepts (a model count of 0): refused like a counter of 0.
  if (modelCounter_ == 0 || modelSet_->GetMemberCount() == 0) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, kNoModelToWrite);
    return 1;
  }
  std::optional<ZemSDMBinFileOutput> file;
  std::optional<std::ostream> callerStream;
  std::ostream* out = nullptr;
  if (path_ != nullptr) {
    if (file.emplace().Open(path_)) out = &file->Stream();
  } else if (stream_ != nullptr && stream_->rdbuf() != nullptr) {
    out = &callerStream.emplace(stream_->rdbuf());
  }
  if (out == nullptr) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, kCannotOpenOutput);
    return -1;
  }

  // Without compression and trailer the records go straight to the output.
  ZemSDMBinOutputLayers layers(*out, compressionLevel_, integrityTrailer_);
  std::ostream* const output = out;
  out = &layers.Stream();

  generalHeader_ = GeneralHeader{Format::HostByteOrder(), Format::kFormatVersion, Format::kGeneralHeaderLength,
                                 modelSet_->GetMemberCount()};
  const std::array<std::int32_t, 4> words = {generalHeader_.byteOrder, generalHeader_.formatVersion,
                                             generalHeader_.headerLength, generalHeader_.modelCount};
  out->write(reinterpret_cast<const char*>(words.data()), sizeof words);
  layers.EndOfPiece();

  std::optional<SdaiSetClassOfSdaiSchemaH> writtenSchemas;
  if (withSchema) writtenSchemas.emplace(Format::kSetLower, Format::kSetUpper, Format::kSetCopyOnWrite);
  bool everyModelRolled = true;
  SdaiSetClassOfSdaiModelH::Iterator models(*modelSet_);
  models.Beginning();
  // Once the output has failed nothing more can reach it: the remaining models are not rolled for nothing.
  while (*out && models.Next()) {
    SdaiModel* SDMmodel = models.Current();
    assert(SDMmodel);
    if (withSchema) {
      SdaiSchema* schema = SDMmodel->Underlying_schema();
      if (schema != nullptr && writtenSchemas->Add(schema) == 0) {
        WriteSchemaRecord(schema, *out);
        layers.EndOfPiece();
      }
    }
    if (!WriteModelRecord(SDMmodel, *out)) everyModelRolled = false;
    layers.EndOfPiece();
  }

  // The layers write into the output's buffer, not through its stream: a write they could not make shows on their
  // own stream only, and a path's file then tells why.
  std::string reason;
  const bool layersFinished = *out && layers.Finish(reason);
  if (!layersFinished && reason.empty() && file.has_value()) reason = file->Failure();
  if (!layersFinished || (file.has_value() ? !file->Finish(reason) : !*output)) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, WriteFailed(!reason.empty() ? reason : "the output stream failed"));
    return -1;
  }
  return everyModelRolled ? 0 : 1;
}

bool ZemSDMBinary::WriteModelRecord(SdaiModel* model, std::ostream& out) {
  ZemSdaiRollArea area;
  if (typedSelectValues_) area.TypedSelectValues();
  if (model->TestContents()) {
    for (SdaiEntityExtents* extent : model->Contents()->Extents()) {
      if (extent == nullptr) continue;
      for (SdaiAppInstance* instance : extent->getInstances()) (void)area.PutInstance(instance);
    }
  }
  const bool rolled = area.SdaiToBytes(model) == 0;
  if (!rolled) Raise(__LINE__, sdaiSY_ERR_OTHER, kRollFailed);

  const std::string_view modelName = model->Name().View();
  const std::string_view schemaName = model->SchemaName().View();
  const std::string_view repositoryName = model->Repo() != nullptr ? model->Repo()->Repo_name().View() : "";
  ModelHeader header;
  header.kind = TextLength(modelName);
  header.schemaNameLength = TextLength(schemaName);
  header.repositoryNameLength = TextLength(repositoryName);
  header.payloadLength = area.Size();
  if (const SdaiSchema* schema = model->Underlying_schema()) {
    header.firstNumber = schema->Version();
    header.secondNumber = schema->Release();
  }
  header.ComputeLengths();

  if (stream_ != nullptr) {
    // The caller's stream buffer is offered room for the whole record.
    std::streambuf* buffer = stream_->rdbuf();
    const std::streamsize offer =
        static_cast<std::streamsize>(header.totalLength) + 1000 + ZemSDMBinPendingOutput(buffer);
    buffer->pubsetbuf(nullptr, offer);
  }
  const std::array<char, 40> headerBytes = header.Bytes();
  out.write(headerBytes.data(), headerBytes.size());
  WriteBytes(out, modelName);
  WriteBytes(out, schemaName);
  WriteBytes(out, repositoryName);
  if (area.Size() > 0) out.write(static_cast<const char*>(area.Beginning()), area.Size());
  return rolled;
}

int ZemSDMBinary::WriteSchemaRecord(SdaiSchema* schema, std::ostream& out) {
  // The record's counts must be those of the stream: the schema gains no combined entity on another thread between.
  ZemSdaiRuntimeLock lock;
  if (ZemGetEnv(Format::kTextSchemaVariable) != nullptr) return SaveSchema(schema, out);
  // The stream is made in memory first: a schema that the dictionary form cannot hold is written in the text form,
  // so that the file still carries its schema.
  std::ostringstream dictionaryStream;
  ZemSDMBinDico dictionary;
  if (dictionary.Save(schema, dictionaryStream) != 0) {
    Raise(__LINE__, sdaiSY_ERR_OTHER, SchemaInTextForm(schema->Name().View()));
    return SaveSchema(schema, out);
  }
  const std::string_view name = schema->Name().View();
  ModelHeader header;
  header.kind = Format::kDictionarySchemaRecord;
  header.schemaNameLength = TextLength(name);
  header.payloadLength = 0;
  header.firstNumber = static_cast<std::int32_t>(schema->Entities().size());
  header.secondNumber = static_cast<std::int32_t>(schema->DefinedTypes().size());
  header.ComputeLengths();
  const std::array<char, 40> headerBytes = header.Bytes();
  out.write(headerBytes.data(), headerBytes.size());
  WriteBytes(out, name);
  WriteBytes(out, dictionaryStream.view());
  return 0;
}

int ZemSDMBinary::SaveSchema(SdaiSchema* schema, std::ostream& out) {
  ZemSdaiSaveSch saver;
  (void)saver.SaveSchema(*schema);
  const ZemListValZemUnicodeString& creationLines = saver.CreationLines();
  const ZemListValZemUnicodeString& updateLines = saver.UpdateLines();
  const std::string_view name = schema->Name().View();
  ModelHeader header;
  header.kind = Format::kTextSchemaRecord;
  header.schemaNameLength = TextLength(name);
  header.firstNumber = creationLines.Size();
  header.secondNumber = updateLines.Size();
  header.payloadLength = ModelHeader::Sum(header.firstNumber, header.secondNumber);
  header.ComputeLengths();
  const std::array<char, 40> headerBytes = header.Bytes();
  out.write(headerBytes.data(), headerBytes.size());
  WriteBytes(out, name);
  for (const ZemListValZemUnicodeString* lines : {&creationLines, &updateLines}) {
    for (int position = 1; position <= lines->Size(); ++position) {
      WriteBytes(out, (*lines)[position].View());
      out.put('\n');
      out.flush();
    }
  }
  return 0;
}
