#pragma once
// Exchange files (ISO 10303-21, clear text encoding): a reader that makes a new model of the file's schema, and a
// writer of a model.
//
// Attribute order: every instance lists its entity's explicit attributes, the inherited ones first from the root
// down (for several supertypes, in the order of the SUBTYPE OF list, each ancestor once), then its own; an
// attribute that the entity or an ancestor redeclares as derived is written `*`.
//
// Complex instances, #10=(A(...)B(...));, list a partial record for the instance's entity and each of its
// ancestors, in alphabetical order, each holding only that entity's own explicit attributes. Their entity is one
// that combines the leaves of the list (those that are no supertype of another listed entity): the reader makes it
// on demand in the schema, named after the leaves in alphabetical order joined by '+' (a name no EXPRESS schema can
// declare), with the leaves as its supertypes, so that it is an ordinary entity from then on; the writer writes the
// instances of such an entity as complex instances again.
//
// Select values: an entity instance is written as its reference, any other value as a typed parameter that names
// the defined type holding it (IFCLABEL('x')); a value that reaches the attribute's select through nested selects is
// held in the model by a select of each of them in turn. Reals are written in the shortest form that reads back to
// the same bits; strings are written with '' for an apostrophe, \\ for a backslash and \X2\...\X0\ (or
// \X4\...\X0\ beyond the basic plane) for everything outside printable ASCII, and read in every form of the
// standard (\S\, \X\, \X2\, \X4\, \PA\ for the default code page); \S\ takes the character after it whatever it
// is, an apostrophe included.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "SdaiModel.h"
#include "ZemExchangeReport.h"
#include "ZemSdaiExchangeExport.h"

// The header section: FILE_DESCRIPTION, FILE_NAME and FILE_SCHEMA.
struct ZemExchangeHeader {
  std::vector<std::string> description;
  std::string implementationLevel = "2;1";
  std::string name;
  std::string timeStamp;
  std::vector<std::string> author;
  std::vector<std::string> organization;
  std::string preprocessorVersion;
  std::string originatingSystem;
  std::string authorization;
  // The schema names as the file gives them (they may carry an object identifier after the name). The writer
  // writes the model's schema name when this is empty.
  std::vector<std::string> schemaIdentifiers;
};

struct ZemExchangeReadResult {
  ZemExchangeHeader header;
  ZemExchangeReport report;
  // The number of instances of the data section.
  std::size_t instanceCount = 0;
};

struct ZemExchangeReadOptions {
  // Refuse a text where a value does not fit where it stands, or where a derived attribute is given a value,
  // instead of reading it with a warning (see ZemReadExchangeText).
  bool strict = false;
};

// Reads the exchange text `text` (whose file name `fileName` the messages carry) into a new model `modelName` of
// `repository`; a UTF-8 byte order mark before the text is passed over. The schema that FILE_SCHEMA names (up to
// the first blank or brace) must be in the dictionary. Instances keep their names (#N); the model's instance count
// is left at the highest name, so that new instances never take one. Accepted with a warning: a required attribute left unset ($), a record that ends before its last
// attributes (they stay unset), a member count outside an aggregate's bounds, a duplicate member of a set
// (dropped), a reference to an instance that the file does not hold (the attribute stays unset, the member is left
// out), $ where * belongs. Unless `options.strict`, also accepted with a warning: a value for a derived attribute
// (dropped unread, so that the writer writes *), and a value that does not fit its attribute's type anywhere in it
// (a value of another kind, an instance of an entity or a type name that the attribute does not take, an unknown
// enumerator, an array of another size, $ in a list): the attribute stays unset, and the record is read on after
// that value, as far as its values fit. Returns the model, or null with the errors in `result.report` (each naming
// the line and, inside the data section, the instance); no model is left then.
ZEM_EXCHANGE_EXPORT SdaiModel* ZemReadExchangeText(std::string_view text, std::string_view fileName, SdaiVolatileModelRepo& repository,
                               const std::string& modelName, ZemExchangeReadResult& result,
                               const ZemExchangeReadOptions& options = {});

// The same for the file at `path`. Only a regular file is read: a directory, a device, a pipe or a socket is an
// error that says which it is, as is a file that cannot be opened or read or that memory cannot hold.
ZEM_EXCHANGE_EXPORT SdaiModel* ZemReadExchangeFile(const std::string& path, SdaiVolatileModelRepo& repository,
                               const std::string& modelName, ZemExchangeReadResult& result,
                               const ZemExchangeReadOptions& options = {});

// Writes `model` as an exchange text into `text` (replacing its contents), with the header `header`; the instances
// in the order of their names. Returns false, with the errors in `report`, for a value the format cannot hold: a
// real that is not finite, a string that is not UTF-8, a select holding an aggregate or a plain value whose defined
// type cannot be told, nesting deeper than the writer follows. Every plain select value whose defined type cannot be
// told is reported (with its instance and "ENTITY.attribute"), not only the first; the other errors stop the
// writing. A set attribute holding no aggregate (a null aggregate) is written as an empty aggregate.
ZEM_EXCHANGE_EXPORT bool ZemWriteExchangeText(const SdaiModel& model, const ZemExchangeHeader& header, std::string& text,
                          ZemExchangeReport& report);

// The same into the file at `path`. A file already there is replaced only by the complete text: it is written as a
// temporary file in the same folder and renamed over the path once it is whole, so that a writing that fails (a
// full disk) leaves the previous file as it was and no temporary file behind; the error gives the system's reason.
// A device or a pipe is written directly.
ZEM_EXCHANGE_EXPORT bool ZemWriteExchangeFile(const SdaiModel& model, const ZemExchangeHeader& header, const std::string& path,
                          ZemExchangeReport& report);
