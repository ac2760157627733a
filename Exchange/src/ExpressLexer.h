#pragma once
// The EXPRESS lexer: the whole text in one pass into tokens that point into it. Comments (-- to the end of the
// line, and (* ... *), which nest) are dropped. Identifiers keep their case; keywords are identifiers compared
// without regard to ASCII letter case. Of the operators, := is one token (it ends a derived attribute's type);
// every other punctuation character is a token of its own, which is all the parser's skipping needs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ZemExpress {

enum class TokenKind : std::uint8_t { End, Identifier, Integer, Real, String, Symbol };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string_view text;
  int line = 0;
  int column = 0;
};

// True when `token` is the identifier `keyword` (given in upper case), ignoring letter case.
bool IsKeyword(const Token& token, std::string_view keyword);
bool IsSymbol(const Token& token, std::string_view symbol);

struct LexResult {
  std::vector<Token> tokens;  // ends with one End token
  // Empty when the text was read whole; otherwise what stopped it, at errorLine and errorColumn.
  std::string error;
  int errorLine = 0;
  int errorColumn = 0;
};

LexResult Lex(std::string_view text);

}  // namespace ZemExpress
