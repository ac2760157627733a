/*
 * Supports the commands with error reporting, recognition of file kinds, schema lookup, and
 * reading and writing of whole files. To restore models, WalkForRestoring first lists the records,
 * LoadMissingSchemas then has FindSchema supply schemas the file does not carry, and RestoreModels
 * reads the models last. Both passes open the input through FileSource, which takes a path or a
 * URL and keeps fetched documents for reuse. The raise log, the schema dictionary, the options and
 * the buffer of std::cerr are shared by the whole process, so the places where logs are cleared
 * and captures begin and end matter.
 */
#include "SdmbinSupport.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include "ZemFileReplacement.h"
#include "ZemHttpClient.h"
#include "ZemSDMBinary.h"
#include "ZemSdaiExchange.h"

namespace Sdmbin {

namespace {

// Inputs larger than this get a progress line on a terminal.
constexpr std::uint64_t kProgressThreshold = 4u << 20;

bool EqualIgnoringCase(std::string_view first, std::string_view second) {
  // The sizes are compared first because std::equal is given no end for the second range and would
  // read past a shorter one.
  return first.size() == second.size() &&
         std::equal(first.begin(), first.end(), second.begin(), [](char a, char b) {
           // The casts are needed because toupper is undefined for negative values, which a plain
           // char can hold for bytes above 127.
           return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
         });
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool IsIdentifierCharacter(char character) {
  return std::isalnum(static_cast<unsigned char>(character)) != 0 || character == '_';
}

// Copying the bytes avoids a misaligned read. The word comes out in the byte order of the host,
// which is why SniffFile tests each expected value in both orders.
std::uint32_t WordAt(const unsigned char* bytes) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The name that the first SCHEMA declaration of an EXPRESS text gives, comments and strings passed over; empty
// when there is none.
std::string DeclaredSchemaName(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const char character = text[at];
    if (text.compare(at, 2, "(*") == 0) {
      const std::size_t end = text.find("*)", at + 2);
      // A comment that never closes hides the rest of the text, so no name can follow.
      if (end == std::string_view::npos) return {};
      at = end + 2;
    } else if (text.compare(at, 2, "--") == 0) {
      // On a last line without a newline this becomes npos, which is not below the size and so
      // ends the loop.
      at = text.find('\n', at);
    } else if (character == '\'') {
      // A doubled quote inside a string needs no special case: 'it''s' is passed over as two
      // strings side by side.
      at = text.find('\'', at + 1);
      if (at != std::string_view::npos) ++at;
    } else if (IsIdentifierCharacter(character)) {
      std::size_t end = at;
      while (end < text.size() && IsIdentifierCharacter(text[end])) ++end;
      if (EqualIgnoringCase(text.substr(at, end - at), "SCHEMA")) {
        std::size_t name = end;
        while (name < text.size() && std::isspace(static_cast<unsigned char>(text[name])) != 0) ++name;
        std::size_t nameEnd = name;
        while (nameEnd < text.size() && IsIdentifierCharacter(text[nameEnd])) ++nameEnd;
        return std::string(text.substr(name, nameEnd - name));
      }
      at = end;
    } else {
      ++at;
    }
  }
  return {};
}

bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Reaching the end of the file is not an error here, so an empty file succeeds with empty text.
  return !in.bad();
}

bool HasExpressExtension(const std::filesystem::path& path) { return EqualIgnoringCase(path.extension().string(), ".exp"); }

// What a path that is no regular file is, for the message that refuses it.
std::string_view WhatIsNoFile(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::directory:
      return " (a directory)";
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::block:
      return " (a device)";
    case std::filesystem::file_type::fifo:
      return " (a pipe)";
    default:
      return "";
  }
}

// The folders of the ZEM_SCHEMA_PATH variable, or the schema folder that comes with sdmbin when it is not set.
std::vector<std::string> VariableFolders() {
  const char* variable = std::getenv("ZEM_SCHEMA_PATH");
  // Only an unset variable falls back to the built-in folder. One that is set but empty gives no
  // folders at all, which turns the built-in folder off.
  if (variable == nullptr) {
    if (BuiltInSchemaFolder().empty()) return {};
    return {std::string(BuiltInSchemaFolder())};
  }
  std::vector<std::string> folders;
  std::string_view rest = variable;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    // Empty parts are skipped: "a::b" gives a and b, and after "a:" the rest is empty and the loop
    // ends.
    if (!folder.empty()) folders.emplace_back(folder);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

// The candidate EXPRESS files in search order, in groups that each give one file at most: each file given on its
// own, then the .exp files of each folder in name order.
std::vector<std::vector<std::string>> CandidateGroups(const SchemaSearch& search) {
  // The order of the groups is the order of precedence, since FindSchema stops at the first group
  // with a match: given files, then given folders, then those of VariableFolders.
  std::vector<std::vector<std::string>> groups;
  for (const std::string& file : search.files) groups.push_back({file});
  std::vector<std::string> folders = search.folders;
  for (std::string& folder : VariableFolders()) folders.push_back(std::move(folder));
  for (const std::string& folder : folders) {
    std::error_code error;
    std::vector<std::string> inFolder;
    // With the error code, a folder that cannot be opened yields no entries instead of throwing,
    // and its group stays empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      std::error_code ignored;
      if (entry.is_regular_file(ignored) && HasExpressExtension(entry.path())) inFolder.push_back(entry.path().string());
    }
    // Directory iteration has no defined order, and FindSchema takes the last match of a group, so
    // without the sort the chosen edition could differ between machines.
    std::sort(inFolder.begin(), inFolder.end());
    groups.push_back(std::move(inFolder));
  }
  return groups;
}

}  // namespace

std::string_view BuiltInSchemaFolder() {
#ifdef ZEM_SDMBIN_SCHEMA_DIR
  return ZEM_SDMBIN_SCHEMA_DIR;
#else
  return {};
#endif
}

int Fail(std::string_view command, std::string_view message) {
  std::cerr << "sdmbin: " << command << ": " << message << std::endl;
  // Returning the exit code lets a command report and leave in one statement; functions that
  // return bool ignore it.
  return kFailed;
}

void Warn(std::string_view command, std::string_view message) {
  std::cerr << "sdmbin: " << command << ": warning: " << message << std::endl;
}

// Taking the list also empties the log, so a second call in a row returns nothing and later
// messages are not mixed with these.
std::vector<std::string> TakeRaiseList() {
  std::vector<std::string> messages;
  for (const ZemSdaiRaise& raise : ZemSdaiRaiseLog()) {
    // Some messages of the format carry a leading or trailing blank; a report line needs neither.
    std::string_view message = raise.message;
    while (!message.empty() && message.front() == ' ') message.remove_prefix(1);
    while (!message.empty() && message.back() == ' ') message.remove_suffix(1);
    messages.emplace_back(message);
  }
  ZemSdaiClearRaiseLog();
  return messages;
}

std::string Joined(const std::vector<std::string>& messages) {
  std::string joined;
  for (const std::string& message : messages) {
    if (!joined.empty()) joined += "; ";
    joined += message;
  }
  return joined;
}

std::string TakeRaises() { return Joined(TakeRaiseList()); }

bool IsUrl(std::string_view path) { return StartsWithIgnoringCase(path, "http://"); }

// False means that the file could not be read, with the reason in `problem`. A readable file of no
// known format returns true with the kind Unknown, so callers must look at both.
bool SniffFile(const std::string& path, FileKind& kind, std::string& problem) {
  // Only files are read: a directory has no bytes, a device such as /dev/zero may never end.
  std::error_code error;
  const std::filesystem::file_type type = std::filesystem::status(path, error).type();
  // When the status query itself fails, the check is passed over and the open below reports the
  // system's reason.
  if (!error && type != std::filesystem::file_type::regular) {
    problem = path + " is not a regular file" + std::string(WhatIsNoFile(type));
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::array<unsigned char, 64> bytes{};
  in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
  // A file shorter than the buffer sets the end and fail bits but not the bad bit, so the count,
  // not the stream state, says how many bytes are valid.
  const std::size_t got = static_cast<std::size_t>(in.gcount());
  if (in.bad()) {
    problem = "cannot read " + path;
    return false;
  }
  kind = FileKind::Unknown;
  if (got >= 4 && bytes[0] == 0x28 && bytes[1] == 0xB5 && bytes[2] == 0x2F && bytes[3] == 0xFD) {
    kind = FileKind::CompressedBinary;
    return true;
  }
  // A general header: byte-order word, format version 1 and header length 16, in either byte order.
  if (got >= 16) {
    const std::uint32_t version = WordAt(&bytes[4]);
    const std::uint32_t length = WordAt(&bytes[8]);
    // Both words must agree on one byte order. In a file of the opposite order, version 1 reads as
    // 16777216 and length 16 as 268435456, which are the swapped values compared here.
    if ((version == 1 && length == 16) || (version == __builtin_bswap32(1u) && length == __builtin_bswap32(16u))) {
      kind = FileKind::Binary;
      return true;
    }
  }
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), got);
  // A byte order mark and leading blanks are dropped first, because the exchange keyword is only
  // looked for at the very start of what remains.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0) text.remove_prefix(1);
  if (StartsWithIgnoringCase(text, "ISO-10303-21")) kind = FileKind::Exchange;
  return true;
}

std::uint64_t FileSize(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // An unknown size becomes 0, which as the input size of a Step simply means no progress line.
  return error ? 0 : static_cast<std::uint64_t>(size);
}

// Returns the first quoted name after the FILE_SCHEMA keyword, or an empty string when a part is
// missing. FILE_SCHEMA(('IFC4')); gives IFC4.
std::string FileSchemaName(std::string_view text) {
  // The header section is short; the data section never needs to be looked at.
  const std::string_view header = text.substr(0, text.find("DATA;"));
  std::size_t at = 0;
  while ((at = header.find("FILE_SCHEMA", at)) != std::string_view::npos) {
    // Moves past the 11 characters of the keyword. A mention with no opening parenthesis after it,
    // as in a comment, is not the entry, and the search goes on from here; if none fits, `at` ends
    // as npos.
    at += 11;
    std::size_t next = at;
    while (next < header.size() && std::isspace(static_cast<unsigned char>(header[next])) != 0) ++next;
    if (next < header.size() && header[next] == '(') break;
  }
  if (at == std::string_view::npos) return {};
  const std::size_t open = header.find('\'', at);
  if (open == std::string_view::npos) return {};
  const std::size_t close = header.find('\'', open + 1);
  if (close == std::string_view::npos) return {};
  std::string_view identifier = header.substr(open + 1, close - open - 1);
  // A schema identifier may be followed by an object identifier in braces, so 'NAME { 1 0 }' is
  // cut to NAME. Without a blank or brace the whole text is kept.
  identifier = identifier.substr(0, identifier.find_first_of(" {"));
  return std::string(identifier);
}

// Looks in the dictionary first and reads a file only when the name is not there. A null result
// comes with the reason in `problem`.
SdaiSchema* FindSchema(const std::string& name, const SchemaSearch& search, std::string& problem) {
  SdaiDictionaryRepo* dictionary = SdaiDictionaryRepo::TheOne();
  if (SdaiSchema* schema = dictionary->GetSchemaDefinition(name)) return schema;
  std::size_t lookedAt = 0;
  for (const std::vector<std::string>& group : CandidateGroups(search)) {
    // Editions of a schema declare the same name, and a later edition's file name sorts after the earlier's
    // (IFC4_ADD2.exp after IFC4.exp): the last file of a folder that declares it is taken.
    std::string chosen;
    // The text is kept with its path so that the chosen file is not read a second time.
    std::string chosenText;
    for (const std::string& candidate : group) {
      ++lookedAt;
      std::string text;
      // A file is matched by the schema it declares, not by its file name. Unreadable files are
      // skipped but still counted in the message at the end.
      if (!ReadText(candidate, text) || !EqualIgnoringCase(DeclaredSchemaName(text), name)) continue;
      chosen = candidate;
      chosenText = std::move(text);
    }
    if (chosen.empty()) continue;
    ZemExchangeReport report;
    // The first group with a match decides. If its file cannot be read as a schema, the search
    // ends with that error and later folders are not tried.
    SdaiSchema* schema = ZemReadExpressText(chosenText, chosen, report);
    (void)TakeRaises();
    if (schema == nullptr) {
      problem = "the schema " + name + " of " + chosen + " cannot be read: " +
                (report.errors.empty() ? std::string("no reason given") : report.errors.front().Text());
    }
    return schema;
  }
  problem = "no EXPRESS file declares the schema " + name + " (looked at " + std::to_string(lookedAt) +
            " .exp files; give one with --schema FILE.exp or --schema-dir DIR, or list folders in ZEM_SCHEMA_PATH)";
  return nullptr;
}

namespace {

// The documents fetched in this process, by URL.
std::map<std::string, std::string>& Fetched() {
  // Map entries stay in place when others are added, so the pointers that Fetch hands out remain
  // valid while more documents arrive.
  static std::map<std::string, std::string> documents;
  return documents;
}

// A failed request is not remembered, so a later call for the same URL tries again. A reply
// without bytes counts as a failure.
const std::string* Fetch(const std::string& url) {
  const auto found = Fetched().find(url);
  if (found != Fetched().end()) return &found->second;
  ZemHttpClient client(nullptr, 1, 1);
  char* data = nullptr;
  int length = 0;
  if (client.Get(url.c_str(), 1, &data, &length, nullptr) != 0 || length <= 0) {
    ZemHttpClient::Release(data);
    return nullptr;
  }
  // The bytes are copied before the client's buffer is released, and the map then owns the copy.
  std::string bytes(data, static_cast<std::size_t>(length));
  ZemHttpClient::Release(data);
  return &Fetched().emplace(url, std::move(bytes)).first->second;
}

}  // namespace

FileSource::FileSource(const std::string& path) {
  if (IsUrl(path)) {
    if (const std::string* bytes = Fetch(path)) {
      // The stream is held in a member because `file_` is built on it and is used after the
      // constructor returns.
      stream_ = std::make_unique<std::stringstream>(*bytes);
      file_ = std::make_unique<ZemSDMBinary>(*stream_);
      return;
    }
  }
  // A URL that could not be fetched also ends up here and is opened like a path, so the error
  // comes from the file object itself.
  file_ = std::make_unique<ZemSDMBinary>(path.c_str());
}

std::vector<ZemSDMBinaryRecord> WalkForRestoring(const std::string& path) {
  std::vector<ZemSDMBinaryRecord> records;
  // The captured lines are never asked for and the raise log is cleared below, so this pass is
  // silent. RestoreModels reads the file again and collects the messages then, which avoids
  // reporting them twice.
  const StandardErrorCapture capture;
  FileSource source(path);
  (void)source.File().ListRecords(records);
  ZemSdaiClearRaiseLog();
  return records;
}

// Records are taken in file order, so a schema counts as carried only for the models after it. For
// models whose schema is neither carried nor in the dictionary, FindSchema is asked, and the first
// failure stops the command.
bool LoadMissingSchemas(std::string_view command, const std::string& path, const std::vector<ZemSDMBinaryRecord>& records,
                        const SchemaSearch& search) {
  std::vector<std::string> carried;
  for (const ZemSDMBinaryRecord& record : records) {
    if (!record.IsModel()) {
      carried.push_back(record.schemaName);
      continue;
    }
    if (std::find(carried.begin(), carried.end(), record.schemaName) != carried.end() ||
        SdaiDictionaryRepo::TheOne()->GetSchemaDefinition(record.schemaName) != nullptr) {
      continue;
    }
    std::string problem;
    if (FindSchema(record.schemaName, search, problem) == nullptr) {
      Fail(command, path + " does not carry the schema of its model " + record.modelName + ", and " + problem);
      return false;
    }
  }
  return true;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& problem) {
  ZemFileReplacement file;
  if (!file.Open(path.c_str())) {
    problem = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  (void)file.Write(bytes.data(), bytes.size());
  std::string reason;
  if (file.Commit(reason)) return true;
  problem = "cannot write " + path + ": " + reason;
  return false;
}

// Redirects what is written through std::cerr, including Fail and Warn, while the object lives.
// Output that goes straight to the C stderr is not caught.
StandardErrorCapture::StandardErrorCapture() : previous_(std::cerr.rdbuf(&kept_)) {}

// Puts back the buffer found at construction, so nested captures must end in reverse order.
StandardErrorCapture::~StandardErrorCapture() { std::cerr.rdbuf(previous_); }

std::vector<std::string> StandardErrorCapture::Lines() const {
  std::vector<std::string> lines;
  std::istringstream in(kept_.str());
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

SdaiSetClassOfSdaiModelH* RestoreModels(const std::string& path, std::vector<std::string>& messages) {
  ZemSdaiClearRaiseLog();
  // The step must be declared before the capture. Its progress line is then written to the real
  // standard error, and since locals are destroyed in reverse, it is erased only after the capture
  // has ended.
  Step step("reading " + path, IsUrl(path) ? 0 : FileSize(path));
  const StandardErrorCapture capture;
  FileSource source(path);
  SdaiSetClassOfSdaiModelH* set = source.File().Read();
  // The lines are taken while the capture still lives. Raised messages are added after them, so
  // the caller gets both kinds in one list.
  messages = capture.Lines();
  for (std::string& message : TakeRaiseList()) messages.push_back(std::move(message));
  return set;
}

Options& GlobalOptions() {
  static Options options;
  return options;
}

// Progress needs an input of more than 4194304 bytes and a terminal on standard error, so
// redirected logs get no control characters.
Step::Step(std::string label, std::uint64_t inputBytes)
    : label_(std::move(label)),
      progress_(inputBytes > kProgressThreshold && isatty(STDERR_FILENO) != 0),
      start_(std::chrono::steady_clock::now()) {
  if (progress_) std::cerr << "\rsdmbin: " << label_ << "..." << std::flush;
}

Step::~Step() {
  // Erase the progress line: what follows on standard error starts on a clean line.
  if (progress_) std::cerr << "\r\x1b[K" << std::flush;
  // The timing line does not depend on the progress line, and the option is read when the step
  // ends, not when it starts.
  if (GlobalOptions().times) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.3f s", seconds);
    std::cerr << "sdmbin: time: " << label_ << ": " << figure << std::endl;
  }
}

std::string Grouped(std::uint64_t number) {
  std::string digits = std::to_string(number);
  // Works from the right so that earlier insertions do not shift later positions: 1234567 gets a
  // comma at 4, then at 1, giving 1,234,567. The index is signed because it goes below zero, and
  // 123 starts at 0 and stays unchanged.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits;
}

}  // namespace Sdmbin
