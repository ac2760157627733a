// The commands that tell what a binary model file holds: ls and schemas walk its records without restoring
// anything; verify restores every model and reports each; stats restores them and counts.

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "SdmbinCommands.h"
#include "ZemSDMBinary.h"
#include "ZemSdaiRollArea.h"

namespace Sdmbin {

namespace {

// The records of the file at `path` and the extensions it uses; false after reporting why the walk failed.
bool ListRecords(std::string_view command, const std::string& path, std::vector<ZemSDMBinaryRecord>& records,
                 ZemSDMBinaryFileFacts& facts) {
  // The log is emptied first so that the raises taken below belong to this walk and not to earlier
  // work.
  ZemSdaiClearRaiseLog();
  int result = 0;
  std::vector<std::string> messages;
  {
    // The block ends the capture before Fail writes its own line, and the captured lines are
    // copied out while the capture still exists.
    const StandardErrorCapture capture;
    FileSource source(path);
    result = source.File().ListRecords(records, facts);
    messages = capture.Lines();
  }
  for (std::string& message : TakeRaiseList()) messages.push_back(std::move(message));
  const std::string raised = Joined(messages);
  // The result alone decides: messages gathered during a successful walk are dropped.
  if (result == 0) return true;
  Fail(command, "cannot list " + path + (raised.empty() ? "" : ": " + raised));
  return false;
}

// The roll area version that holds typed select values.
constexpr int kTypedSelectVersion = 4;

// kNone leaves the switch for the final return, which also answers for a value outside the
// enumerators, so a string comes back in every case.
const char* TrailerName(ZemSDMBinaryFileFacts::Trailer trailer) {
  switch (trailer) {
    case ZemSDMBinaryFileFacts::Trailer::kPresent:
      return "present";
    case ZemSDMBinaryFileFacts::Trailer::kDamaged:
      return "damaged";
    case ZemSDMBinaryFileFacts::Trailer::kNone:
      break;
  }
  return "none";
}

// The extensions of our own that a model record and its file use, for the last column of ls.
std::string Extensions(const ZemSDMBinaryRecord& record, const ZemSDMBinaryFileFacts& facts) {
  // The first test looks at the record, the others at the file, so the file's extensions appear
  // again on each model's row. A typed model in a compressed file without a trailer gives "typed
  // select values, compressed".
  std::vector<std::string> used;
  if (record.rollFormatVersion == kTypedSelectVersion) used.emplace_back("typed select values");
  if (facts.trailer == ZemSDMBinaryFileFacts::Trailer::kPresent) used.emplace_back("integrity trailer");
  if (facts.trailer == ZemSDMBinaryFileFacts::Trailer::kDamaged) used.emplace_back("damaged integrity trailer");
  if (facts.compressed) used.emplace_back("compressed");
  if (used.empty()) return "base format";
  std::string joined;
  for (const std::string& each : used) joined += (joined.empty() ? "" : ", ") + each;
  return joined;
}

const char* SchemaForm(int kind) { return kind == -1 ? "text" : kind == -2 ? "dictionary" : "unknown"; }

std::string JsonString(std::string_view text) {
  std::string quoted = "\"";
  for (const char character : text) {
    // Where char is signed, a byte from 0x80 up is negative and would pass the test for control
    // characters without this cast.
    const unsigned char byte = static_cast<unsigned char>(character);
    if (character == '"' || character == '\\') {
      quoted += '\\';
      quoted += character;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      quoted += escape;
    } else {
      quoted += character;
    }
  }
  return quoted + "\"";
}

// A negative count means that no count is known; it must be caught before the cast, which would
// turn it into a huge number.
std::string InstanceCount(int count) { return count < 0 ? std::string("?") : Grouped(static_cast<std::uint64_t>(count)); }

// Column widths of a table printed with its columns aligned, the last left ragged.
void PrintAligned(const std::vector<std::vector<std::string>>& rows) {
  // All rows are measured before the first is printed, so the whole table has to be in memory.
  // Widths count bytes, not displayed characters.
  std::vector<std::size_t> widths;
  for (const std::vector<std::string>& row : rows) {
    // Rows may differ in length; taking the larger size means that a short row never drops the
    // widths of later columns.
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t at = 0; at < row.size(); ++at) widths[at] = std::max(widths[at], row[at].size());
  }
  for (const std::vector<std::string>& row : rows) {
    std::string line;
    for (std::size_t at = 0; at < row.size(); ++at) {
      line += row[at];
      // The gap is the unused width plus two: a cell of 2 bytes in a column of width 6 is followed
      // by 6 spaces. The last cell of a row gets none.
      if (at + 1 < row.size()) line += std::string(widths[at] - row[at].size() + 2, ' ');
    }
    std::cout << line << '\n';
  }
}

// The roll area's table entries: record offset and instance name, for sizing each record.
struct RolledRecord {
  std::int32_t offset = 0;
  std::uint32_t name = 0;
};

// Copying the bytes avoids a misaligned read at an arbitrary offset. The word is taken in the
// machine's own byte order, and the caller must make sure that four bytes exist at that place.
std::int32_t WordAt(const std::uint8_t* bytes, std::int64_t at) {
  std::int32_t word = 0;
  std::memcpy(&word, bytes + at, sizeof word);
  return word;
}

}  // namespace

int List(const FileRequest& request) {
  std::vector<ZemSDMBinaryRecord> records;
  ZemSDMBinaryFileFacts facts;
  if (!ListRecords("ls", request.path, records, facts)) return kFailed;
  // The JSON form is one object on one line. It gives payload length and instance count as the
  // record has them, negative values included, where the table shows 0 bytes and "?".
  if (request.json) {
    std::ostringstream out;
    out << "{\"file\":" << JsonString(request.path) << ",\"compressed\":" << (facts.compressed ? "true" : "false")
        << ",\"integrity_trailer\":\"" << TrailerName(facts.trailer) << "\",\"models\":[";
    bool first = true;
    for (const ZemSDMBinaryRecord& record : records) {
      if (!record.IsModel()) continue;
      out << (first ? "" : ",") << "{\"name\":" << JsonString(record.modelName)
          << ",\"schema\":" << JsonString(record.schemaName) << ",\"repository\":" << JsonString(record.repositoryName)
          << ",\"version\":" << record.firstNumber << ",\"release\":" << record.secondNumber
          << ",\"payload_bytes\":" << record.payloadLength << ",\"instances\":" << record.instanceCount
          << ",\"roll_area_version\":" << record.rollFormatVersion << ",\"typed_select_values\":"
          << (record.rollFormatVersion == kTypedSelectVersion ? "true" : "false") << "}";
      first = false;
    }
    out << "],\"schema_records\":[";
    // The flag is set again because the second array needs its own first element without a comma.
    first = true;
    for (const ZemSDMBinaryRecord& record : records) {
      if (record.IsModel()) continue;
      out << (first ? "" : ",") << "{\"schema\":" << JsonString(record.schemaName) << ",\"form\":\""
          << SchemaForm(record.kind) << "\"}";
      first = false;
    }
    out << "]}\n";
    std::cout << out.str() << std::flush;
    return kOk;
  }
  std::vector<std::vector<std::string>> rows;
  for (const ZemSDMBinaryRecord& record : records) {
    if (!record.IsModel()) continue;
    // A negative payload length is raised to 0 before the cast to an unsigned type, which would
    // otherwise print an enormous size.
    rows.push_back({record.modelName, record.schemaName, record.repositoryName,
                    std::to_string(record.firstNumber) + "." + std::to_string(record.secondNumber),
                    Grouped(static_cast<std::uint64_t>(std::max(record.payloadLength, 0))) + " bytes",
                    InstanceCount(record.instanceCount) + " instances", Extensions(record, facts)});
  }
  PrintAligned(rows);
  std::cout << std::flush;
  return kOk;
}

int Schemas(const FileRequest& request) {
  std::vector<ZemSDMBinaryRecord> records;
  ZemSDMBinaryFileFacts facts;
  if (!ListRecords("schemas", request.path, records, facts)) return kFailed;
  // Each schema name once, in the order the file first names it.
  std::vector<std::string> order;
  // Schema records fill this map and model records fill the next one. If a schema is carried
  // twice, the later record's form replaces the earlier one.
  std::map<std::string, std::string> carried;
  std::map<std::string, int> needed;
  for (const ZemSDMBinaryRecord& record : records) {
    if (std::find(order.begin(), order.end(), record.schemaName) == order.end()) order.push_back(record.schemaName);
    if (record.IsModel()) {
      ++needed[record.schemaName];
    } else {
      carried[record.schemaName] = std::string("carried (") + SchemaForm(record.kind) + " form)";
    }
  }
  std::vector<std::vector<std::string>> rows;
  for (const std::string& schema : order) {
    // Indexing adds a zero for a schema that no model record names, which gives "needed by no
    // model" below.
    const int models = needed[schema];
    rows.push_back({schema, carried.contains(schema) ? carried[schema] : "not carried",
                    models == 0   ? "needed by no model"
                    : models == 1 ? "needed by 1 model"
                                  : "needed by " + std::to_string(models) + " models"});
  }
  PrintAligned(rows);
  std::cout << std::flush;
  return kOk;
}

// The walk gives the models to expect, the restoration gives those that came back, and the raised
// messages explain the difference. Each listed model gets a line, then come restored models that
// the walk did not list and the messages left over; the exit code is settled last.
int Verify(const FileRequest& request) {
  constexpr std::string_view kCommand = "verify";
  // A walk that fails part way lists the records before the failure; the read below reports the failure itself.
  const std::vector<ZemSDMBinaryRecord> records = WalkForRestoring(request.path);
  // Schemas that have to be found elsewhere are loaded before the restoration below, and a failure
  // here ends the command.
  if (!LoadMissingSchemas(kCommand, request.path, records, request.search)) return kFailed;
  std::vector<std::string> raised;
  ReadModels read(RestoreModels(request.path, raised));
  // Matched models are erased from this list, so two records of the same name and repository
  // cannot both claim one model. What remains after the loop was restored but not listed.
  std::vector<SdaiModel*> restored = read.Models();

  // The raises of a model that was not restored end with the message that skips it (a failed restoration, a schema
  // version it does not fit, a record that the integrity trailer refuses); what follows the last of them concerns
  // the file.
  std::vector<std::vector<std::string>> perFailure(1);
  // A closing message ends its group and opens a new one, so the last group is never a closed
  // failure. The messages "a", "Transfer from Binary to SDM failed", "b" give two groups: the
  // first two together, then "b" alone.
  for (const std::string& message : raised) {
    perFailure.back().push_back(message);
    // Both parts are required: a message about a record that does not mention a model stays in the
    // open group without closing it.
    const bool recordRefused = message.rfind("ZemSDMBinary : record ", 0) == 0 && message.find("(model ") != std::string::npos;
    if (message == "Transfer from Binary to SDM failed" || message == "ZemSDMBinary : Incompatible schema Version" ||
        recordRefused) {
      perFailure.emplace_back();
    }
  }
  std::size_t nextFailure = 0;
  bool allRestored = true;
  std::vector<std::vector<std::string>> rows;
  for (const ZemSDMBinaryRecord& record : records) {
    if (!record.IsModel()) continue;
    // The name alone is not enough, because models in different repositories can share one.
    const auto found = std::find_if(restored.begin(), restored.end(), [&record](SdaiModel* model) {
      return model->Name().View() == record.modelName &&
             model->Repo()->Repo_name().View() == record.repositoryName;
    });
    if (found != restored.end()) {
      const std::size_t count = (*found)->Contents()->InstanceTotal();
      std::string result = "restored, " + Grouped(count) + " instances";
      // A negative header count tells nothing and is not compared. With 90 restored against a
      // header of 100, the line names both numbers and the command ends as failed.
      if (record.instanceCount >= 0 && count != static_cast<std::size_t>(record.instanceCount)) {
        result += ", but its header tells " + Grouped(static_cast<std::uint64_t>(record.instanceCount));
        allRestored = false;
      }
      std::cout << record.modelName << ": " << result << '\n';
      restored.erase(found);
      continue;
    }
    allRestored = false;
    std::string messages;
    // Closed groups are handed to unrestored records in file order, and the last group is held
    // back because it belongs to no model. With three groups, indices 0 and 1 can be used here.
    if (nextFailure + 1 < perFailure.size()) {
      messages = Joined(perFailure[nextFailure]);
      ++nextFailure;
    }
    std::cout << record.modelName << ": not restored" << (messages.empty() ? "" : ": " + messages) << '\n';
  }
  // Models that the walk did not list (it stopped early) but the read restored.
  for (SdaiModel* model : restored) {
    std::cout << model->Name().View() << ": restored, " << Grouped(model->Contents()->InstanceTotal())
              << " instances\n";
  }
  // This prints closed groups that no record claimed and then the open last group.
  for (std::size_t at = nextFailure; at < perFailure.size(); ++at) {
    for (const std::string& message : perFailure[at]) std::cout << "raised: " << message << '\n';
  }
  std::cout << std::flush;
  // The order goes from worst to mildest: nothing restored, something missing or miscounted, and
  // last a complete restoration that still raised messages. Each of them gives the failure exit
  // code.
  if (read.Empty()) {
    return Fail(kCommand, request.path + ": no model restored" + (raised.empty() ? "" : ": " + raised.front()));
  }
  if (!allRestored) return Fail(kCommand, request.path + ": not every model restored");
  if (!raised.empty()) return Fail(kCommand, request.path + ": every model restored, but: " + raised.front());
  return kOk;
}

// Sizes are not read from the file: each restored model is rolled again in memory, and the offsets
// in the resulting instance table are turned into sizes per entity and per instance.
int Stats(const FileRequest& request) {
  constexpr std::string_view kCommand = "stats";
  // The roll area version of each model record, to roll each model again as its file holds it.
  const std::vector<ZemSDMBinaryRecord> records = WalkForRestoring(request.path);
  if (!LoadMissingSchemas(kCommand, request.path, records, request.search)) return kFailed;
  std::vector<std::string> messages;
  ReadModels read(RestoreModels(request.path, messages));
  const std::string raised = Joined(messages);
  if (read.Empty()) return Fail(kCommand, "cannot read " + request.path + (raised.empty() ? "" : ": " + raised));
  // Stricter than verify, which still reports the other models: one raised message ends the
  // command before any figures are printed.
  if (!raised.empty()) return Fail(kCommand, "some models of " + request.path + " cannot be read: " + raised);
  constexpr std::size_t kLargest = 10;
  for (SdaiModel* model : read.Models()) {
    const auto record = std::find_if(records.begin(), records.end(), [model](const ZemSDMBinaryRecord& each) {
      return each.IsModel() && model->Name().View() == each.modelName &&
             model->Repo()->Repo_name().View() == each.repositoryName;
    });
    // The model rolled again as its record holds it: the same model rolls to the same bytes, so the instance table
    // gives the size of each instance's record.
    ZemSdaiRollArea area;
    // A model with no matching record is rolled with typed select values too. The choice has to
    // come before the instances are put in, as it affects the bytes being measured.
    if (record == records.end() || record->rollFormatVersion == kTypedSelectVersion) area.TypedSelectValues();
    std::map<std::uint32_t, const SdaiEntity*> entityOf;
    for (const SdaiEntityExtents* extent : model->Contents()->Extents()) {
      for (SdaiAppInstance* instance : extent->getInstances()) {
        (void)area.PutInstance(instance);
        // The instance table gives only names, so the entity of each is remembered here for the
        // grouping further down.
        entityOf[instance->InstanceName()] = extent->Entity();
      }
    }
    if (area.SdaiToBytes(model) != 0) {
      return Fail(kCommand, "model " + std::string(model->Name().View()) + " cannot be rolled: " + TakeRaises());
    }
    const auto* bytes = static_cast<const std::uint8_t*>(area.Beginning());
    const std::int64_t size = area.Size();
    // This word serves as the end of the last instance record, which has no following offset to
    // end it.
    const std::int32_t dataEnd = WordAt(bytes, 20);
    std::vector<RolledRecord> rolled;
    for (std::int64_t entry = 1; entry <= area.Nbr_Instances(); ++entry) {
      // Entries of 16 bytes are read backwards from the end of the area. With a size of 1000,
      // entry 1 starts at 984, its offset is read at 988 and its name at 996; entry 2 starts at
      // 968.
      const std::int64_t at = size - 16 * entry;
      rolled.push_back({WordAt(bytes, at + 4), static_cast<std::uint32_t>(WordAt(bytes, at + 12))});
    }
    // Table order need not be record order, and the size calculation below needs each record's
    // neighbour in the area.
    std::sort(rolled.begin(), rolled.end(),
              [](const RolledRecord& first, const RolledRecord& second) { return first.offset < second.offset; });
    struct EntityFigures {
      std::size_t instances = 0;
      std::uint64_t bytes = 0;
    };
    std::map<std::string, EntityFigures> perEntity;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> largest;
    for (std::size_t at = 0; at < rolled.size(); ++at) {
      // A record reaches to the start of the next one. Offsets 100 and 160 with a data end of 200
      // give 60 and 40 bytes.
      const std::int32_t end = at + 1 < rolled.size() ? rolled[at + 1].offset : dataEnd;
      // A negative difference becomes 0 here instead of wrapping to a huge unsigned size.
      const std::uint64_t recordBytes = static_cast<std::uint64_t>(std::max(end - rolled[at].offset, 0));
      const auto entity = entityOf.find(rolled[at].name);
      const std::string name = entity != entityOf.end() ? std::string(entity->second->Name().View()) : "?";
      ++perEntity[name].instances;
      perEntity[name].bytes += recordBytes;
      largest.emplace_back(recordBytes, rolled[at].name);
    }
    // A map keeps its order by name, so the figures are copied to a vector to be sorted by bytes,
    // largest first. Equal sizes fall back to the name, which keeps the output the same from run
    // to run.
    std::vector<std::pair<std::string, EntityFigures>> entities(perEntity.begin(), perEntity.end());
    std::sort(entities.begin(), entities.end(), [](const auto& first, const auto& second) {
      return first.second.bytes != second.second.bytes ? first.second.bytes > second.second.bytes
                                                       : first.first < second.first;
    });
    std::cout << "model " << model->Name().View() << " (" << model->SchemaName().View() << "): "
              << Grouped(model->Contents()->InstanceTotal()) << " instances, " << Grouped(static_cast<std::uint64_t>(size))
              << " bytes rolled\n";
    std::vector<std::vector<std::string>> rows = {{"entity", "instances", "bytes", "bytes/instance"}};
    for (const auto& [name, figures] : entities) {
      // Adding half the divisor rounds to the nearest whole number: 10 bytes over 4 instances give
      // (10 + 2) / 4 = 3. The lower bound of 1 rules out a division by zero.
      rows.push_back({name, Grouped(figures.instances), Grouped(figures.bytes),
                      Grouped((figures.bytes + figures.instances / 2) / std::max<std::size_t>(figures.instances, 1))});
    }
    PrintAligned(rows);
    // Equal sizes are ordered by instance name, lowest first, so the cut to kLargest also keeps
    // the same instances each time.
    std::sort(largest.begin(), largest.end(),
              [](const auto& first, const auto& second) { return first.first != second.first ? first.first > second.first
                                                                                            : first.second < second.second; });
    // The minimum matters for small models: resizing to kLargest outright would add empty entries.
    largest.resize(std::min(largest.size(), kLargest));
    std::cout << "largest instances:\n";
    rows.clear();
    for (const auto& [recordBytes, name] : largest) {
      rows.push_back({"#" + std::to_string(name), std::string(entityOf[name]->Name().View()), Grouped(recordBytes) + " bytes"});
    }
    PrintAligned(rows);
  }
  std::cout << std::flush;
  return kOk;
}

}  // namespace Sdmbin
