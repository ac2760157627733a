/*
 * Supplies the fixed wording of the EXPRESS lexer's and parser's diagnostics, and two functions
 * that join it with names or tokens from the text being read. A constant that ends in a space or a
 * colon and space is a prefix, completed by With, while the others stand alone. The views point to
 * literals and stay valid for the whole run, and the functions return strings of their own.
 */
#pragma once
// The messages of the EXPRESS reader. Each diagnostic's message is one of these, some followed or preceded by the
// names or tokens they concern, as the functions below put them together.

#include <string>
#include <string_view>

namespace ZemExpress::Message {

inline constexpr std::string_view kUnterminatedString = "unterminated string";
inline constexpr std::string_view kUnterminatedComment = "unterminated comment";
inline constexpr std::string_view kUnexpectedCharacter = "a character that EXPRESS does not use";
inline constexpr std::string_view kExpected = "expected ";
inline constexpr std::string_view kFound = ", found ";
inline constexpr std::string_view kEndOfText = "the end of the text";
inline constexpr std::string_view kNoSchema = "no SCHEMA in the text";
// Raised when another SCHEMA follows END_SCHEMA directly. Other text in that place gets an
// Expected message.
inline constexpr std::string_view kSecondSchema = "a second SCHEMA in one text is not supported";
inline constexpr std::string_view kInterface = "USE FROM and REFERENCE FROM are not supported: the reader takes a long form schema";
inline constexpr std::string_view kTooDeep = "types nested too deeply";
inline constexpr std::string_view kUnclosedBlock = "block not closed before the end of the text: ";
// The parser also gives this for a type that starts with GENERIC_ENTITY, and for BASED_ON after an
// enumeration's items.
inline constexpr std::string_view kUnsupportedSelect = "EXTENSIBLE and BASED_ON selects are not supported";
inline constexpr std::string_view kGenericType = "GENERIC and AGGREGATE types belong to functions, not to attributes";
inline constexpr std::string_view kBadBound = "a bound that is not an integer: ";
// The parser files this as a warning and reads on, unlike kBadBound, which stops it.
inline constexpr std::string_view kBoundNotEvaluated = "a bound given by an expression is not evaluated: taken as absent";
inline constexpr std::string_view kDuplicateName = "the schema already names a type or entity ";
inline constexpr std::string_view kUnknownType = "no type or entity of that name: ";
inline constexpr std::string_view kNotEntity = "not an entity: ";
inline constexpr std::string_view kNotSelectable = "a select can only choose named types: ";
inline constexpr std::string_view kUnknownAttribute = "no attribute of that name: ";
inline constexpr std::string_view kNotExplicit = "not an explicit attribute: ";
inline constexpr std::string_view kAttributeRefused = "attribute refused (a second attribute of that name?): ";
inline constexpr std::string_view kSchemaNotReady = "the schema does not hold together: ";
inline constexpr std::string_view kSchemaPresent = "the dictionary already holds a schema named ";
inline constexpr std::string_view kCannotRead = "cannot read the file";

// Expected(";", "WHERE") gives "expected ;, found WHERE". An empty token text, as the End token
// has, is worded as the end of the text.
inline std::string Expected(std::string_view what, std::string_view found) {
  std::string text(kExpected);
  text += what;
  text += kFound;
  text += found.empty() ? kEndOfText : found;
  return text;
}

// Nothing is put between the two parts, so the message must bring its own separator.
inline std::string With(std::string_view message, std::string_view name) {
  std::string text(message);
  text += name;
  return text;
}

}  // namespace ZemExpress::Message
