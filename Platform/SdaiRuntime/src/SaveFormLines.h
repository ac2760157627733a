#pragma once
// The text form of a schema: records of tokens, cut into lines of at most 999 bytes of UTF-8.
//
// A record is a list of tokens separated by single spaces, starting with its keyword. A record longer than a line
// is cut at character boundaries: its first piece is a line of its own, and every further piece is a line that
// starts with '&' (no record starts with '&', as every record starts with a keyword).
//
// Name tokens are escaped, so that no name can change the structure of a record or of a line: "\\" stands for a
// backslash, "\s" for a space, "\xHH" for a control character (below 0x20, and 0x7F), the token "\e" for the empty
// name and the token "\-" for none. Other bytes stand for themselves. Numbers are decimal.
//
// Creation records, making the named things:
//   SCHEMA <format> <name> <version> <release>      first, once; format is 1 or 2 (below)
//   ENTITY <name> <abstract 0|1>                     per entity, in the order of the entity list
//   TYPE <name>                                      per defined type, in the order of the defined-type list
// Update records, filling them in:
//   SUPER <entity> <count> <supertype>...            per entity that has supertypes, in their order
//   EXPLICIT <entity> <name> <optional 0|1> <type>
//   DERIVED <entity> <name> <redeclared> <type>
//   INVERSE <entity> <name> <domain entity> <inverted> <aggregate 0|1> <duplicates 0|1> <minimum> <maximum>
//   UNDERLYING <defined type> <type>                 per defined type
// The attribute records come entity by entity, each entity's in the order of its attribute list. <redeclared>
// and <inverted> name an explicit attribute as <entity> <attribute>, or are "\-" for none.
//
// Types, in prefix form (an aggregate's element type follows its own fields):
//   INTEGER | REAL | BOOLEAN | LOGICAL
//   STRING <width, -1 for none> <fixed 0|1> | BINARY <width, -1 for none> <fixed 0|1>
//   ENUMERATION <count> <enumerator>...
//   SELECT <count> <named type>...
//   NAMED <named type>                               an entity or a defined type of the schema
//   ARRAY <lower> <upper> <unique 0|1> <sparse 0|1> <element>
//   LIST <lower> <upper> <unique 0|1> <element> | BAG <lower> <upper> <element> | SET <lower> <upper> <element>
//
// The two formats differ only in how an aggregate type's absent bound is written. Format 1 writes it as -1, so it
// cannot hold a bound of -1: it is written for every schema whose aggregate types have no negative bound, the
// same lines as before ARRAY bounds could be negative. Format 2, written for a schema with a negative ARRAY bound,
// writes an absent bound as "?" and every present bound as its number. Inverse attributes' bounds are never
// negative and stay -1 when absent in both formats.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZemLists.h"

namespace ZemSdaiSaveForm {

inline constexpr const char* kModule = "Platform/SdaiRuntime/SaveForm";
inline constexpr std::size_t kMaxLineBytes = 999;
inline constexpr char kContinuation = '&';
inline constexpr int kFormat = 1;
inline constexpr int kFormatNegativeBounds = 2;
inline constexpr std::string_view kAbsentBoundToken = "?";

namespace Keyword {
inline constexpr std::string_view kSchema = "SCHEMA";
inline constexpr std::string_view kEntity = "ENTITY";
inline constexpr std::string_view kType = "TYPE";
inline constexpr std::string_view kSuper = "SUPER";
inline constexpr std::string_view kExplicit = "EXPLICIT";
inline constexpr std::string_view kDerived = "DERIVED";
inline constexpr std::string_view kInverse = "INVERSE";
inline constexpr std::string_view kUnderlying = "UNDERLYING";
inline constexpr std::string_view kInteger = "INTEGER";
inline constexpr std::string_view kReal = "REAL";
inline constexpr std::string_view kBoolean = "BOOLEAN";
inline constexpr std::string_view kLogical = "LOGICAL";
inline constexpr std::string_view kString = "STRING";
inline constexpr std::string_view kBinary = "BINARY";
inline constexpr std::string_view kEnumeration = "ENUMERATION";
inline constexpr std::string_view kSelect = "SELECT";
inline constexpr std::string_view kNamed = "NAMED";
inline constexpr std::string_view kArray = "ARRAY";
inline constexpr std::string_view kList = "LIST";
inline constexpr std::string_view kBag = "BAG";
inline constexpr std::string_view kSet = "SET";
}  // namespace Keyword

inline constexpr std::string_view kNoneToken = "\\-";
inline constexpr std::string_view kEmptyToken = "\\e";

// Builds one record token by token.
class RecordWriter {
 public:
  explicit RecordWriter(std::string_view keyword) : text_(keyword) {}
  RecordWriter& Word(std::string_view keyword);
  RecordWriter& Name(std::string_view name);
  RecordWriter& None();
  RecordWriter& Number(long long number);
  // An aggregate type's bound in the form of `format`.
  RecordWriter& Bound(const std::optional<int>& bound, int format);
  RecordWriter& Flag(bool flag) { return Number(flag ? 1 : 0); }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// Appends `record` to `lines`, cut into as many lines as it needs.
void AppendRecord(ZemListValZemUnicodeString& lines, std::string_view record);

// One record read back, with the number of its first line (from 1) in its list.
struct Record {
  std::string text;
  int line = 0;
};

// Joins the lines into records. False, with the number of the offending line, when a line is empty, longer than a
// line may be, holds a raw control character, or continues no record.
bool AssembleRecords(const ZemListValZemUnicodeString& lines, std::vector<Record>& records, int& badLine);

// Reads the tokens of one record in order. Every read fails (returns false) once the tokens are used up or a token
// is not of the kind asked for.
class RecordReader {
 public:
  explicit RecordReader(std::string_view text) : rest_(text) {}
  bool Word(std::string_view& keyword);
  // A name; `none` is set for the token "\-" (then `name` is empty). Escapes are undone.
  bool Name(std::string& name, bool& none);
  // A name that may not be none.
  bool Name(std::string& name);
  bool Number(int& number);
  // An aggregate type's bound in the form of `format`.
  bool Bound(std::optional<int>& bound, int format);
  bool Flag(bool& flag);
  bool AtEnd() const { return !failed_ && rest_.empty(); }

 private:
  bool Next(std::string_view& token);
  std::string_view rest_;
  bool failed_ = false;
};

}  // namespace ZemSdaiSaveForm
