#pragma once
// The EXPRESS schema reader (ISO 10303-11): reads one schema and builds it in the runtime's dictionary through the
// builder.
//
// What is built: defined types (simple types with widths and FIXED, aggregates with bounds, OPTIONAL and UNIQUE
// members, enumerations, selects, any nesting of them), entities (ABSTRACT, SUBTYPE OF with several supertypes),
// explicit attributes (OPTIONAL), derived attributes, redeclarations of inherited attributes as derived
// (SELF\entity.attribute), and inverse attributes with their bounds. What is passed over: SUPERTYPE OF expressions,
// WHERE and UNIQUE rules, the expressions of derived attributes, explicit redeclarations that only narrow an
// inherited attribute's type (the inherited attribute stands), FUNCTION, PROCEDURE, RULE, CONSTANT and
// SUBTYPE_CONSTRAINT blocks, and comments. NUMBER is read as REAL, the runtime having no separate number type.
//
// The schema is built aside and added to the dictionary only once it is complete and ready, so a text that
// cannot be read leaves no schema behind. Every error names the file, line and column.

#include <string>
#include <string_view>

#include "SdaiDictionary.h"
#include "ZemExchangeReport.h"
#include "ZemSdaiExchangeExport.h"

// Reads the schema of the EXPRESS text `text` (whose file name `fileName` the messages carry; a UTF-8 byte order
// mark before the text is passed over), builds it and adds it to the dictionary (unlocking the dictionary for the addition). Returns the schema, or null with the errors in
// `report`: a text that is not EXPRESS this reader knows, a schema that does not hold together (a type or entity
// named but never declared, a supertype cycle), or a schema of that name already in the dictionary.
ZEM_EXCHANGE_EXPORT SdaiSchema* ZemReadExpressText(std::string_view text, std::string_view fileName, ZemExchangeReport& report);

// The same for the file at `path`. Only a regular file is read: a directory, a device, a pipe or a socket is an
// error that says which it is, as is a file that cannot be opened or read or that memory cannot hold.
ZEM_EXCHANGE_EXPORT SdaiSchema* ZemReadExpressFile(const std::string& path, ZemExchangeReport& report);
