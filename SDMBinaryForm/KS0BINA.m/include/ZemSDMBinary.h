#pragma once
// The binary model file: one or more SDAI models, each a record holding its model name, schema name, repository
// name and roll area, optionally preceded by records that describe their schemas, so that a reader whose
// dictionary lacks a schema rebuilds it first. A file object writes such a file into a path or a caller's stream,
// and reads one back from a path, an "http://" URL or a caller's stream.
//
// Results: 0 success, 1 a refused request, -1 an output that cannot be used or that failed while being written.
// Every failure is raised through ZemSdaiTraceRaise (error ids 12 and 38) before the operation returns.
//
// Ownership: the object owns its model set until a successful read hands it to the caller; the models always
// belong to their repositories. A path given to the constructor is held, not copied: it must outlive the object.
// The object serves one thread at a time.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ZemSDMBinaryFormExport.h"
#include "ZemSdai.h"

// One record of a file, as ListRecords reports it.
struct ZemSDMBinaryRecord {
  // The record kind: 0 or more for a model record (the length of its model name), -1 for a schema record in the
  // text form, -2 for one in the dictionary form.
  int kind = 0;
  std::string modelName;  // empty for a schema record
  std::string schemaName;
  std::string repositoryName;  // empty for a schema record
  // Model record: the schema version and release it was written with. Schema record: its two counts (entities and
  // defined types, or creation and update lines).
  int firstNumber = 0;
  int secondNumber = 0;
  // Model record: the size of its roll area in bytes.
  int payloadLength = 0;
  // Model record: the number of instances its roll area holds (-1 when its header does not tell).
  int instanceCount = -1;
  // Model record: 0, or the persistent-repository flag that no reader accepts.
  int persistent = 0;
  // Model record: the format version of its roll area (4 when it holds typed select values), 0 when its header does
  // not tell.
  int rollFormatVersion = 0;
  bool IsModel() const { return kind >= 0; }
};

// What ListRecords tells of a file as a whole: the extensions of our own that it uses.
struct ZemSDMBinaryFileFacts {
  // The whole file is one zstd stream.
  bool compressed = false;
  // The integrity trailer after the last record: none, one whose own checks agree, or a damaged one.
  enum class Trailer { kNone, kPresent, kDamaged };
  Trailer trailer = Trailer::kNone;
};

class ZemSDMBinBlock;
class ZemSDMBinInput;
class ZemSDMBinIntegrity;
class ZemSDMBinZstdInputBuffer;

class ZemSDMBinary {
 public:
  // A file object that writes into, and reads from, the caller's stream (not owned). A current SDAI session must
  // exist.
  ZEM_SDMBIN_EXPORT explicit ZemSDMBinary(std::iostream& stream);
  // A file object for the file at `path` (for Read, also an "http://" or "HTTP://" URL). A current SDAI session must
  // exist.
  ZEM_SDMBIN_EXPORT explicit ZemSDMBinary(const char* path);
  // Deletes the model set unless a read handed it to the caller; the models stay in their repositories.
  ZEM_SDMBIN_EXPORT ~ZemSDMBinary();
  ZemSDMBinary(const ZemSDMBinary&) = delete;
  ZemSDMBinary& operator=(const ZemSDMBinary&) = delete;

  // Adds a model to the set to write. 0 when added; 1 when `model` is null ("Model not exist", id 12).
  ZEM_SDMBIN_EXPORT int Add(SdaiModel*& model);
  // Removes a model from the set. 0 when removed; 1 when `model` is null ("Model not exist", id 12).
  ZEM_SDMBIN_EXPORT int Delete(SdaiModel*& model);
  // The model set (never null while the object lives).
  ZEM_SDMBIN_EXPORT SdaiSetClassOfSdaiModelH* Models();

  // Writes every model of the set: into the path's file (replaced only once the new content is complete), or
  // appended to the caller's stream at its put position. 0 when written; 1 when there is no model to write (or a
  // model could not be rolled: its record is still written, so the other models read back); -1 when the output
  // cannot be opened or a write into it fails.
  ZEM_SDMBIN_EXPORT int Write();
  // The same, each model's schema written once ahead of its first model, so that a reader lacking the schema
  // rebuilds it. The schema records take the dictionary form, or the text form when the environment variable
  // "SAVEV1" is set or the dictionary form cannot hold the schema.
  ZEM_SDMBIN_EXPORT int WriteWithSchema();
  // Adds the mask's model to the set and writes the set without schemas. 1 for a null mask or a mask without a
  // model; otherwise as Write.
  ZEM_SDMBIN_EXPORT int WriteMask(ZemSdaiMask* mask);

  // Extensions of our own, each off by default, so that a file written without them is the base format byte for
  // byte; every reader of this class recognises them from the bytes, whatever these settings.
  // Typed select values: roll areas of format version 4, which keep the defined type of a plain value held by a
  // select (IFCLABEL('x') in an IfcValue); readers of the base format refuse such a model record.
  ZEM_SDMBIN_EXPORT void TypedSelectValues(bool on);
  // An integrity trailer after the last model record: a hash of the general header and of every record, with which
  // Read and Read_Partially refuse a record that was changed ("... does not match the file's integrity trailer"),
  // its model treated as a failed restoration. Readers of the base format never read it.
  ZEM_SDMBIN_EXPORT void IntegrityTrailer(bool on);
  // The whole file as one zstd stream of `level` (1 to 19, clamped; 0 writes without compression). Readers of the
  // base format cannot read such a file.
  ZEM_SDMBIN_EXPORT void Compression(int level);

  // Restores every model of the file into the current session (a model in the repository its record names, opened
  // as a volatile repository when the session has none of that name), rebuilding the schemas its schema records
  // carry when the dictionary lacks them (the record of a schema the dictionary holds is only passed over, and the
  // dictionary's schema serves). Returns the set of restored models, which then belongs to the caller, or null when
  // none was restored. A caller's stream is read from its offset 0.
  ZEM_SDMBIN_EXPORT SdaiSetClassOfSdaiModelH* Read();
  // Restores only the models whose schema is `schemaName` (and the schema records of that schema, when the
  // dictionary lacks it); the other models are passed over. Returns the set of restored models, which then belongs
  // to the caller, or null ("No Model Corresponding to Input schema" when none matched). A path is opened as it is
  // named (no URL); a caller's stream is read from its offset 0.
  ZEM_SDMBIN_EXPORT SdaiSetClassOfSdaiModelH* Read_Partially(const SdaiString& schemaName);
  // Rebuilds a mask that WriteMask wrote: the first model of the schema "SchemaMask", whose one "SchemaRef" instance
  // names the mask's schema in its "Name". A new mask named "Anonymous" that belongs to the caller, or null.
  ZEM_SDMBIN_EXPORT ZemSdaiMask* RestituteMask();

  // Queries that restore nothing. Each refuses to run once models were added or read (" You must have none model
  // before reading"), opens a path as it is named and reads the record headers only, passing over every payload.
  // The name of every model record, added to the object's model-name set (made by the first call and kept; it
  // belongs to the caller, who must not delete it while the object may add to it). A caller's stream is read from
  // where it stands. Null when nothing was added or the walk failed part way.
  ZEM_SDMBIN_EXPORT SdaiSetClassOfSdaiString* ReadModelName();
  // The same for the schema name of every model record, into the schema-name set; a caller's stream is read from its
  // offset 0.
  ZEM_SDMBIN_EXPORT SdaiSetClassOfSdaiString* ReadSchemaName();
  // 0 when a model record of `schemaName` is found (its schema version and release in `version` and `release`; the
  // walk stops there); -1 when none is; 0 with both at 0 after a failure. A caller's stream is read from where it
  // stands.
  ZEM_SDMBIN_EXPORT int TestSchemaName(const SdaiString& schemaName, int& version, int& release);
  // Lists every record of the file, schema records included, with the instance count of each roll area, without
  // restoring anything. The input is taken as Read takes it (an "http://" URL, a resolved path, or a caller's stream
  // from its offset 0). 0 when the whole file was walked; 1 after a raised failure (`records` then holds the records
  // before it). A schema record is passed over as every walk of these queries passes over one: a dictionary stream
  // by parsing its bytes and building nothing, text lines by reading them. Its being listed tells where it ends,
  // not that its schema can be rebuilt (a stream may name two entities alike), which only a read that needs the
  // schema finds out.
  ZEM_SDMBIN_EXPORT int ListRecords(std::vector<ZemSDMBinaryRecord>& records);
  // The same, and what the file uses of the extensions: whether it is compressed, and, once every record was walked,
  // whether an integrity trailer follows the last one (its hashes are not checked against the records here).
  ZEM_SDMBIN_EXPORT int ListRecords(std::vector<ZemSDMBinaryRecord>& records, ZemSDMBinaryFileFacts& facts);

 private:
  friend class ZemSDMBinaryTestPeer;
  struct ModelHeader;
  // The four words of the general header.
  struct GeneralHeader {
    std::int32_t byteOrder = 0;
    std::int32_t formatVersion = 1;
    std::int32_t headerLength = 16;
    std::int32_t modelCount = 0;
  };

  int WriteInternal(bool withSchema);
  int SaveSchema(SdaiSchema* schema, std::ostream& out);
  int RestoreSchema(std::istream& in, int creationCount, int updateCount);
  SdaiRepo* GetRepo(SdaiSession* session, const char* name) const;
  int CheckEndian();
  static void Invert(int& word);
  int ReadGeneralHeader(std::istream& in);
  int ReadModelHeader(std::istream& in, ModelHeader* header);

  // Writing steps.
  int WriteSchemaRecord(SdaiSchema* schema, std::ostream& out);
  // Rolls `model` and writes its record; false when the model could not be rolled (the record is written anyway).
  bool WriteModelRecord(SdaiModel* model, std::ostream& out);
  // Reading steps.
  class ReadSource;
  // Ends a read or a query: the input and the current-record strings are dropped.
  class ReadScope {
   public:
    explicit ReadScope(ZemSDMBinary& file) : file_(file) {}
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

   private:
    ZemSDMBinary& file_;
  };
  struct RecordVisitor;
  // The start of Read (or of Read_Partially when `partial`): the session, the refusal of an object that holds
  // models, the input opened and the general header read. The model count, or 0 after a raised failure.
  int BeginRead(ReadSource& source, bool partial, SdaiSession*& session);
  // Reads every record up to the last counted model record, restoring the models (only those of `onlySchema`
  // when given) into `restored`; false when a failure stopped the read.
  bool ReadRecords(std::istream& in, int modelCount, SdaiSession* session, const SdaiString* onlySchema,
                   int& restored);
  // The common start of the queries: the input opened and the general header read.
  bool StartQuery(ReadSource& source, bool streamFromStart, int& modelCount);
  // Walks the records, showing each model record (and each schema record when asked) to `visitor`; false when a
  // header or a content could not be read.
  bool WalkRecords(std::istream& in, int modelCount, RecordVisitor& visitor, bool visitSchemaRecords);
  SdaiSetClassOfSdaiString* ReadNames(SdaiSetClassOfSdaiString*& names, bool& returned, bool schemaNames);
  // What follows the last of `recordCount` walked records: no trailer, a whole one, or a damaged one.
  static ZemSDMBinaryFileFacts::Trailer FollowingTrailer(std::istream& in, std::size_t recordCount);
  // Reads past the content of a schema record, checking its bytes (ZemSDMBinDico::Skip for a dictionary stream) and
  // never building its schema; 0 when the input stands after it.
  int PassOverSchemaRecord(std::istream& in, const ModelHeader& header);
  int ReadSchemaRecord(std::istream& in, const ModelHeader& header);
  // Reads a schema record's content (checked against the trailer before use when it can be) and rebuilds its
  // schema; false after a raised failure.
  bool ReadCheckedSchemaRecord(std::istream& in, const ModelHeader& header);
  // A new model for the current record, in the repository it names.
  SdaiModel* CreateRecordModel(SdaiSession* session);
  // The version the runtime keeps for the schema of `model` (1 when it has none).
  int RuntimeVersion(SdaiModel* model, const ModelHeader& header);
  bool RestorePayload(SdaiModel* model, ZemSDMBinBlock& payload);
  // A model restored by the read in progress, and the index of its record (counted from 0, schema records
  // included).
  // A record of the read in progress that is checked at its end: a model record (its model when it was restored,
  // else null) or a schema record.
  struct RestoredModel {
    SdaiModel* model = nullptr;
    std::size_t record = 0;
    bool schema = false;
    std::string name;
  };
  // The end of ReadRecords: the trailer after the last record read when none was found before, then the restored
  // models that the trailer and the compressed stream let join the set (the others are deleted). Their number.
  int AcceptRestored(std::istream& in, const std::vector<RestoredModel>& models);
  // Marks the model set as the caller's.
  void HandOver();
  void ReleaseRecordStrings();

  // The fields of a file object.
  const char* path_ = nullptr;
  std::iostream* stream_ = nullptr;
  std::int32_t modelCounter_ = 0;
  GeneralHeader generalHeader_;
  SdaiSetClassOfSdaiModelH* modelSet_ = nullptr;
  SdaiSetClassOfSdaiString* schemaNameSet_ = nullptr;
  SdaiSetClassOfSdaiString* modelNameSet_ = nullptr;
  std::string modelName_;
  std::string repositoryName_;
  std::string schemaName_;
  std::int32_t byteReversal_ = 0;
  // Set once a read has handed the model set to the caller: the object never deletes it, nor reads into it again,
  // whatever Add and Delete do to the counter afterwards.
  bool setHandedOver_ = false;
  // Set once a query has returned its name set: from then on the set is the caller's. A set that no call returned
  // (every walk failed) is the object's and is deleted with it.
  bool modelNamesReturned_ = false;
  bool schemaNamesReturned_ = false;
  // The input of the read in progress (null between reads): what the headers and names are read through.
  ZemSDMBinInput* input_ = nullptr;
  // The checking of the read in progress against an integrity trailer, and its input's zstd buffer (null between
  // reads, and for an input that is not compressed).
  ZemSDMBinIntegrity* integrity_ = nullptr;
  ZemSDMBinZstdInputBuffer* decompressing_ = nullptr;
  // The extensions that writing uses.
  bool typedSelectValues_ = false;
  bool integrityTrailer_ = false;
  int compressionLevel_ = 0;
  // Schemas that a dictionary-form record of the read in progress rebuilt, waiting for the version and release of
  // their first model record (that form carries none).
  std::vector<std::string> pendingVersionSchemas_;
};
