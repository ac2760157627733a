// sdmbin: exchange files (ISO 10303-21) to binary model files and back, and what a binary model file holds.
//
// Exit codes: 0 done; 1 the work failed (one line on standard error says why); 2 the command line cannot be
// carried out as given. Standard output carries results only.

#include <CLI/CLI.hpp>

#include <iostream>

#include "SdmbinCommands.h"
#include "ZemSdai.h"

#ifndef ZEM_SDMBIN_VERSION
// Used only when the build does not define the macro. A build that defines it must give a quoted
// string literal, because main joins it to "sdmbin " as adjacent literals.
#define ZEM_SDMBIN_VERSION "0"
#endif

namespace {

// Where the schemas are looked for, for the help of the commands that need them.
std::string SchemaSearchHelp(std::string_view what) {
  // `what` is the start of a sentence, up to its verb, and the text appended next completes it.
  // Callers therefore pass wording such as "The schema of ... names," or "A schema ... is".
  std::string text(what);
  text += " looked for, by its name, among the files of --schema, then in the folders of --schema-dir, then in the "
          "folders of the ZEM_SCHEMA_PATH variable (separated by ':') or, when it is not set, in the schemas that "
          "come with sdmbin (";
  // With no built-in folder the help reads "(none)" instead of showing empty brackets.
  text += Sdmbin::BuiltInSchemaFolder().empty() ? "none" : Sdmbin::BuiltInSchemaFolder();
  // In byte order '.' sorts before '_', so IFC4.exp comes before IFC4_ADD2.exp and the latter is
  // taken when both declare the schema.
  text += "). Of the files of one folder that declare it, the last in name order is taken: a later edition of a "
          "schema (IFC4_ADD2.exp beside IFC4.exp) is the one a folder gives; --schema gives another.\n";
  return text;
}

// Binds both options to the caller's `search`. They fill vectors, so either may be repeated, and
// the order on the command line becomes the search order.
void AddSchemaSearch(CLI::App& command, Sdmbin::SchemaSearch& search) {
  // The existence checks here and on --schema-dir run during parsing, so a wrong path ends with
  // exit code 2 before any command starts.
  command.add_option("--schema", search.files, "an EXPRESS file (.exp) to look for schemas in")
      ->check(CLI::ExistingFile)
      ->type_name("FILE.exp");
  command.add_option("--schema-dir", search.folders, "a folder of EXPRESS files (.exp)")
      ->check(CLI::ExistingDirectory)
      ->type_name("DIR");
}

void AddConvert(CLI::App& app, Sdmbin::ConvertRequest& request) {
  CLI::App* convert = app.add_subcommand(
      "convert",
      "Exchange files (.ifc, .stp, .step) into one binary model file, one model each named after its file; or a "
      "binary model file back into an exchange file. The direction is told from the first bytes of the input.");
  convert->footer(SchemaSearchHelp("The schema of an exchange file is the EXPRESS schema its FILE_SCHEMA names,"));
  // One vector takes the inputs and the output together: "a.ifc b.ifc out" gives three entries,
  // the last being the output. The parser asks for at least one path and does not check that the
  // files exist, since the output may be new.
  convert->add_option("FILES", request.paths, "IN... OUT: the inputs, then the output")->required();
  AddSchemaSearch(*convert, request.search);
  // The option pointer is kept so that --text-schema can exclude it: a form for the schema records
  // has no meaning when none are written.
  CLI::Option* noSchema =
      convert->add_flag("--no-schema", request.noSchema, "write the models without their schema records");
  convert->add_flag("--text-schema", request.textSchema, "write the schema records in the text form")
      ->excludes(noSchema);
  CLI::Option* baseFormat = convert->add_flag(
      "--base-format", request.baseFormat,
      "write the base format, which every reader of it reads: without typed select values (converting back then "
      "fails for the values whose type is lost) and without the integrity trailer");
  // "{3}" is the value stored when the flag stands alone. A level must be joined with '=':
  // --compress=19 stores 19, --compress=20 is refused by the range, and in "--compress 9" the 9 is
  // taken as one of FILES.
  convert->add_flag("--compress{3}", request.compressionLevel,
                    "compress the whole file as one zstd stream, at LEVEL (1 to 19, 3 when not given)")
      ->type_name("[=LEVEL]")
      ->check(CLI::Range(1, 19))
      ->excludes(baseFormat);
  convert->add_option("--model", request.model, "the model to convert back, when the binary file holds several")
      ->type_name("NAME");
  convert->add_flag("--strict", request.strict,
                    "refuse an exchange file where a value does not fit its attribute's type or a derived attribute "
                    "is given a value (otherwise the attribute is left unset, with a warning)");
}

// Registers a command that takes a single file. `json` and `restores` decide which options exist
// at all; without them the matching fields of `request` keep their initial values.
void AddFileCommand(CLI::App& app, std::string_view name, std::string_view description, Sdmbin::FileRequest& request,
                bool json, bool restores) {
  CLI::App* command = app.add_subcommand(std::string(name), std::string(description));
  // No existence check is attached, because a URL is accepted too. A missing file is thus not a
  // usage error of the parser but is left to the command.
  command->add_option("FILE", request.path, "a binary model file, or an http:// URL of one")->required();
  if (json) command->add_flag("--json", request.json, "one JSON object instead of lines of text");
  // Only restoring models can call for a schema that the file lacks, so commands that do not
  // restore get no search options.
  if (restores) {
    AddSchemaSearch(*command, request.search);
    command->footer(SchemaSearchHelp("A schema that the models need and the file does not carry is"));
  }
}

void AddDump(CLI::App& app, Sdmbin::DumpRequest& request) {
  CLI::App* dump =
      app.add_subcommand("dump", "Writes the models of a binary model file as exchange text on standard output.");
  dump->add_option("FILE", request.path, "a binary model file, or an http:// URL of one")->required();
  AddSchemaSearch(*dump, request.search);
  dump->footer(SchemaSearchHelp("A schema that the models need and the file does not carry is"));
  dump->add_option("--model", request.model, "only the model of this name")->type_name("NAME");
  dump->add_option("-o,--output", request.output, "write into this file instead")->type_name("OUT");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("sdmbin: exchange files (ISO 10303-21) to binary model files and back, and what a binary model file "
               "holds.",
               "sdmbin");
  app.set_version_flag("--version", "sdmbin " ZEM_SDMBIN_VERSION);
  // The flag belongs to the program, not to a command, so it goes before the command name: "sdmbin
  // --times verify FILE". It writes straight into the shared options.
  app.add_flag("--times", Sdmbin::GlobalOptions().times, "print how long each step took on standard error");
  // Without a command parsing fails, so a bare "sdmbin" ends with exit code 2.
  app.require_subcommand(1);
  app.footer("Exit codes: 0 done, 1 the work failed, 2 a usage error. 'sdmbin COMMAND --help' describes each command.\n");

  // The parser keeps references to these objects and fills them during parse, so they must outlive
  // it. Commands of the same request type have their own object, which keeps their options apart.
  Sdmbin::ConvertRequest convert;
  Sdmbin::FileRequest list;
  Sdmbin::FileRequest schemas;
  Sdmbin::FileRequest verify;
  Sdmbin::FileRequest stats;
  Sdmbin::DumpRequest dump;
  AddConvert(app, convert);
  AddFileCommand(app, "ls",
             "One line per model (name, schema, repository, version.release, payload bytes, instance count, and the "
             "extensions the file uses), read from the record headers without restoring anything.",
             list, true, false);
  AddFileCommand(app, "schemas", "The schemas the file carries and those its models need.", schemas, false, false);
  AddFileCommand(app, "verify",
             "Restores every model and reports each with every message raised; exit 0 only when all restore.", verify,
             false, true);
  AddDump(app, dump);
  AddFileCommand(app, "stats", "Restores every model: instances and bytes per entity, and the largest instances.", stats,
             false, true);

  try {
    // Help and version requests also arrive as exceptions. Their types derive from ParseError, so
    // their handlers must stay ahead of the general one; app.exit prints the text and returns 0.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    std::cerr << "sdmbin: " << error.what() << " (sdmbin --help shows the commands)" << std::endl;
    // Returned in place of the library's own error codes, to keep to the three documented exit
    // codes.
    return Sdmbin::kUsage;
  }
  // Every command works in one SDAI session of the process.
  (void)SdaiSession::OpenSession();
  // The names tested here must match those registered above. The command's result becomes the exit
  // code of the process.
  if (app.got_subcommand("convert")) return Sdmbin::Convert(convert);
  if (app.got_subcommand("ls")) return Sdmbin::List(list);
  if (app.got_subcommand("schemas")) return Sdmbin::Schemas(schemas);
  if (app.got_subcommand("verify")) return Sdmbin::Verify(verify);
  if (app.got_subcommand("stats")) return Sdmbin::Stats(stats);
  if (app.got_subcommand("dump")) return Sdmbin::Dump(dump);
  // Parsing has already required a command, so this is reached only if one is registered without a
  // line in this list.
  return Sdmbin::kUsage;
}
