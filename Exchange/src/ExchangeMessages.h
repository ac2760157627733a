/*
 * Supplies the fixed fragments from which diagnostics are joined, so their wording is changed in
 * one place. The blanks and punctuation at the ends are part of the text: a fragment ending in a
 * colon and a blank, or in #, takes its name or number directly after it, and one starting with a
 * semicolon or comma continues what stands before it. The views refer to string literals, which
 * last as long as the program. Callers wrap a view in std::string before joining with +. Whether a
 * message becomes an error or a warning is settled where it is used: the reader fails on
 * kWrongValue under strict options and otherwise makes it part of a warning.
 */
#pragma once
// The messages of the exchange-file reader and writer. Each diagnostic's message is one of these, followed or
// preceded by the names, numbers and tokens it concerns as the reader and writer put them together.

#include <string_view>

namespace ZemExchangeDetail::ExchangeMessage {

// Texts of values.
inline constexpr std::string_view kLoneSurrogate = "a \\X2\\ run with a lone surrogate";
inline constexpr std::string_view kUnclosedHexRun = "a \\X2\\ or \\X4\\ run without its closing \\X0\\";
inline constexpr std::string_view kBadHexRun = "a \\X2\\ or \\X4\\ run with a character that is no hex digit";
inline constexpr std::string_view kBadCodePoint = "a \\X2\\ or \\X4\\ run naming no character";
inline constexpr std::string_view kCodePage = "\\S\\ in a code page other than ISO 8859-1 (\\PA\\) is not supported";
inline constexpr std::string_view kUnknownEscape = "an unknown escape after a backslash (a backslash is written \\\\)";
inline constexpr std::string_view kNotUtf8 = "a string with bytes that are not UTF-8";
inline constexpr std::string_view kBadBinary = "a binary that is not a count of unused bits and hex digits";
inline constexpr std::string_view kPartialByteBinary = "a binary that does not fill whole bytes is not supported";

// Lexing.
inline constexpr std::string_view kUnterminatedString = "unterminated string";
inline constexpr std::string_view kUnterminatedBinary = "unterminated binary";
inline constexpr std::string_view kUnterminatedComment = "unterminated comment";
inline constexpr std::string_view kUnterminatedEnumeration = "unterminated enumeration value";
inline constexpr std::string_view kBadInstanceName = "an instance name that is not a number from 1 to 4294967295";
inline constexpr std::string_view kUnexpectedCharacter = "a character that the exchange format does not use";

// Structure.
inline constexpr std::string_view kNoMagic = "the text does not open with ISO-10303-21;";
// The reader puts what it wanted between this and kFound, then the token it met: DATA in place of
// HEADER gives "expected HEADER, found DATA". At the end of the text, kEndOfText takes the place
// of the token.
inline constexpr std::string_view kExpected = "expected ";
inline constexpr std::string_view kFound = ", found ";
inline constexpr std::string_view kEndOfText = "the end of the text";
inline constexpr std::string_view kNoFileSchema = "the header has no FILE_SCHEMA";
// The name that follows is cut at the first blank or brace of the identifier: "ABC { 1 2 }" is
// looked up and reported as ABC.
inline constexpr std::string_view kSchemaNotInDictionary = "the dictionary has no schema ";
inline constexpr std::string_view kModelRefused = "the repository refused the model: ";
inline constexpr std::string_view kSecondDataSection = "a second DATA section is not supported";
// Reported at the line where the instance or the parenthesis opened, since the line where the text
// stops would not lead to the unclosed one.
inline constexpr std::string_view kEndsInsideInstance = "the text ends inside the instance";
inline constexpr std::string_view kNoEndOfData = "the data section is not closed by ENDSEC";
inline constexpr std::string_view kNoEndOfFile = "the text does not close with END-ISO-10303-21;";
// Found only after all instances are made, when the table of names is filled; the line given is
// that of the later instance.
inline constexpr std::string_view kDuplicateInstance = "a second instance of that name";
inline constexpr std::string_view kUnknownEntity = "the schema has no entity ";
inline constexpr std::string_view kAbstractEntity = "the entity is abstract: ";
inline constexpr std::string_view kRepeatedPartial = "a complex instance lists an entity twice: ";
inline constexpr std::string_view kMissingPartial = "a complex instance lacks the partial record of ";
inline constexpr std::string_view kCombinedRefused = "the combined entity could not be made: ";
inline constexpr std::string_view kInstanceRefused = "the runtime refused the instance: ";
inline constexpr std::string_view kTooFewAttributes = "too few attributes: ";
inline constexpr std::string_view kRestUnset = "; the rest are left unset";
inline constexpr std::string_view kTooManyAttributes = "too many attributes: ";
// Stands between the record's keyword and its attribute count: a record P with 3 attributes and 2
// values gives "too few attributes: P takes 3, the record gives 2; the rest are left unset".
inline constexpr std::string_view kTakes = " takes ";

// Values.
inline constexpr std::string_view kDerivedExpected = "a derived attribute, written *: ";
inline constexpr std::string_view kStarNotDerived = "* stands only for a derived attribute: ";
inline constexpr std::string_view kWrongEntity = "an instance of an entity that the attribute does not take: ";
inline constexpr std::string_view kWrongValue = "a value that does not fit ";
// Unlike kWrongValue, this and kRealRange end the reading even without strict options: the reader
// raises them as errors at once instead of leaving the attribute unset.
inline constexpr std::string_view kIntegerRange = "an integer that the runtime's integers do not hold: ";
inline constexpr std::string_view kRealRange = "a real that doubles do not hold: ";
inline constexpr std::string_view kUnknownEnumerator = "no enumerator of that name: ";
inline constexpr std::string_view kUnknownTypeName = "the schema has no defined type ";
inline constexpr std::string_view kNotAChoice = "a value of a type that the select does not choose: ";
inline constexpr std::string_view kUntypedSelectValue = "a select value other than an instance needs the name of its type";
inline constexpr std::string_view kSelectAggregate = "a select value holding an aggregate is not supported by the runtime";
inline constexpr std::string_view kNotAnAggregate = "an aggregate value, in parentheses, expected for ";
// For 3 positions and 2 values the text goes on "3, the value gives 2". A longer value is reported
// as "more", because reading stops at the last position and the rest is not counted.
inline constexpr std::string_view kArraySize = "an array of that type has positions: ";
inline constexpr std::string_view kUnsetMember = "$ is no member of a list, bag or set";
inline constexpr std::string_view kTooDeep = "values nested too deeply";
inline constexpr std::string_view kRuntimeRefused = "the runtime refused the value: ";

// Warnings.
inline constexpr std::string_view kRequiredUnset = "a required attribute left unset ($): ";
inline constexpr std::string_view kDerivedUnset = "a derived attribute written $ where * belongs: ";
// Used only without strict options; a strict reader fails with kDerivedExpected for the same
// value.
inline constexpr std::string_view kDerivedValueDropped = "a value for a derived attribute, dropped (written *): ";
// Closes a warning that opens with record and attribute, such as "P.x: a value that does not fit
// REAL, found 'a'; the attribute is left unset".
inline constexpr std::string_view kAttributeLeftUnset = "; the attribute is left unset";
inline constexpr std::string_view kRequiredPositionUnset = "an array position left unset ($) that is not OPTIONAL";
// Followed by the bounds and the count, with ? for a bound that is not given: an empty list that
// needs one member gives "[1:?] holding 0".
inline constexpr std::string_view kOutsideBounds = "a member count outside the aggregate's bounds: ";
inline constexpr std::string_view kDanglingReference =
    "a reference to an instance that the data section does not have, read as no value: #";
inline constexpr std::string_view kDuplicateDropped = "a duplicate member of a set, dropped";
// Replaces the text of the warning after the thousandth; later ones are dropped, so the list ends
// at 1001 entries.
inline constexpr std::string_view kWarningsCut = "further warnings are not recorded";

// Writing.
inline constexpr std::string_view kNotFinite = "a real that is not finite";
inline constexpr std::string_view kWriteNotUtf8 = "a string that is not UTF-8";
inline constexpr std::string_view kWriteSelectAggregate = "a select holding an aggregate";
inline constexpr std::string_view kWriteUntyped = "a select value whose defined type cannot be told";
inline constexpr std::string_view kWriteTooDeep = "values nested too deeply";
inline constexpr std::string_view kWriteNoValue = "a value of no kind the format holds";
inline constexpr std::string_view kWriteNoSchema = "a model without a schema";
inline constexpr std::string_view kCannotWrite = "cannot write the file";
inline constexpr std::string_view kCannotRead = "cannot read the file";

}  // namespace ZemExchangeDetail::ExchangeMessage
