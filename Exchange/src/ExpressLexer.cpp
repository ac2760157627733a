// The EXPRESS lexer. One forward pass; line and column follow every byte consumed.

#include "ExpressLexer.h"

#include "ExpressMessages.h"

namespace ZemExpress {

namespace {

// Plain ASCII ranges, so neither the locale nor a negative char value plays a part.
constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // On failure the tokens read so far are returned without the End token, so a caller must look at
  // error first. The parser relies on End being the last token.
  LexResult Run() {
    LexResult result;
    result.tokens.reserve(text_.size() / 5 + 1);
    while (true) {
      if (!SkipBlanksAndComments(result)) return result;
      if (at_ >= text_.size()) break;
      Token token;
      token.line = line_;
      token.column = Column();
      if (!ReadToken(token, result)) return result;
      result.tokens.push_back(token);
    }
    Token end;
    end.line = line_;
    end.column = Column();
    result.tokens.push_back(end);
    return result;
  }

 private:
  // Counts bytes from 1, so a tab is one column and a multibyte UTF-8 character is several.
  int Column() const { return static_cast<int>(at_ - lineStart_) + 1; }
  // Past the end this gives a zero character, which matches none of the tests made on it, so
  // callers need no length check of their own.
  char Peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }
  // Only a newline starts a new line. Code that knows a byte is no newline adds to at_ directly.
  // Any other byte must pass through here, or later positions would be wrong.
  void Advance() {
    if (text_[at_] == '\n') {
      ++line_;
      lineStart_ = at_ + 1;
    }
    ++at_;
  }

  bool Fail(LexResult& result, std::string message, int line, int column) {
    result.error = std::move(message);
    result.errorLine = line;
    result.errorColumn = column;
    return false;
  }

  bool SkipBlanksAndComments(LexResult& result) {
    // Blanks and remarks can alternate, hence the loop. A -- remark stops before its newline,
    // which the next round passes to Advance to be counted.
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        Advance();
      } else if (c == '-' && Peek(1) == '-') {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      } else if (c == '(' && Peek(1) == '*') {
        if (!SkipEmbeddedRemark(result)) return false;
      } else {
        break;
      }
    }
    return true;
  }

  // (* ... *) remarks nest; a counter, not recursion, follows the nesting.
  bool SkipEmbeddedRemark(LexResult& result) {
    const int line = line_;
    const int column = Column();
    // Starts at 0 because the first round of the loop meets the opening mark itself and makes it
    // 1. An unterminated remark is reported at that outermost opening.
    std::size_t depth = 0;
    while (at_ < text_.size()) {
      if (text_[at_] == '(' && Peek(1) == '*') {
        ++depth;
        // Both characters are consumed together, so the * of "(*)" cannot also serve as the start
        // of a closing mark.
        at_ += 2;
      } else if (text_[at_] == '*' && Peek(1) == ')') {
        at_ += 2;
        if (--depth == 0) return true;
      } else {
        Advance();
      }
    }
    return Fail(result, std::string(Message::kUnterminatedComment), line, column);
  }

  bool ReadToken(Token& token, LexResult& result) {
    const std::size_t start = at_;
    const char c = text_[at_];
    if (IsLetter(c) || c == '_') {
      while (at_ < text_.size() && (IsLetter(text_[at_]) || IsDigit(text_[at_]) || text_[at_] == '_')) ++at_;
      token.kind = TokenKind::Identifier;
    } else if (IsDigit(c)) {
      token.kind = TokenKind::Integer;
      while (IsDigit(Peek())) ++at_;
      // The period belongs to the number only when a digit follows it.
      if (Peek() == '.' && IsDigit(Peek(1))) {
        token.kind = TokenKind::Real;
        ++at_;
        while (IsDigit(Peek())) ++at_;
      }
      // The exponent needs a digit, directly or after a sign, before E is taken. In 2E-3 the step
      // of two passes "E-" and the loop reads 3, while in 2E5 it passes "E5".
      if (Upper(Peek()) == 'E' && (IsDigit(Peek(1)) || ((Peek(1) == '+' || Peek(1) == '-') && IsDigit(Peek(2))))) {
        token.kind = TokenKind::Real;
        at_ += 2;
        while (IsDigit(Peek())) ++at_;
      }
    } else if (c == '\'') {
      token.kind = TokenKind::String;
      ++at_;
      while (true) {
        if (at_ >= text_.size()) return Fail(result, std::string(Message::kUnterminatedString), token.line, token.column);
        // A doubled apostrophe is part of the string and is passed over as a pair. Strings may
        // span lines, so other bytes go through Advance.
        if (text_[at_] == '\'') {
          if (Peek(1) != '\'') break;
          at_ += 2;
          continue;
        }
        Advance();
      }
      ++at_;
    } else if (c == '"') {
      token.kind = TokenKind::String;
      ++at_;
      while (at_ < text_.size() && text_[at_] != '"') Advance();
      if (at_ >= text_.size()) return Fail(result, std::string(Message::kUnterminatedString), token.line, token.column);
      ++at_;
    } else if (c == ':' && Peek(1) == '=') {
      // Tested before the single symbols, which would otherwise split := in two.
      token.kind = TokenKind::Symbol;
      at_ += 2;
    } else if (static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7F) {
      // The range test is unsigned, so bytes from 0x80 up are refused even where char is signed.
      token.kind = TokenKind::Symbol;
      ++at_;
    } else {
      return Fail(result, std::string(Message::kUnexpectedCharacter), token.line, token.column);
    }
    // The text keeps the quotes of a string and its doubled apostrophes as written.
    token.text = text_.substr(start, at_ - start);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t lineStart_ = 0;
  int line_ = 1;
};

}  // namespace

// Only the token's letters are folded, so a keyword passed in lower case would match nothing.
bool IsKeyword(const Token& token, std::string_view keyword) {
  if (token.kind != TokenKind::Identifier || token.text.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i) {
    if (Upper(token.text[i]) != keyword[i]) return false;
  }
  return true;
}

bool IsSymbol(const Token& token, std::string_view symbol) {
  return token.kind == TokenKind::Symbol && token.text == symbol;
}

LexResult Lex(std::string_view text) { return Lexer(text).Run(); }

}  // namespace ZemExpress
