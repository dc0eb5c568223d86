// The comment and literal rules shared by the three formatting passes.
//
// Delimiters are two adjacent characters ("/*", "//", "*/"); the "*" of an
// opener never closes its own comment; nothing inside a literal opens a
// comment and nothing inside a comment opens a literal; inside a literal a
// backslash escapes exactly the next character; a literal also ends at a line
// feed that does not end a line splice, and that line feed is code.
//
// A line splice is a backslash followed by a line feed, or by blanks, tabs or
// one carriage return and then a line feed (as compilers read it). The line
// feed of a splice ends no line comment and no literal, and a splice changes
// no escape: in "\\<splice>n" the n is no escape.
#ifndef QEL_LEXER_H
#define QEL_LEXER_H

#include <cstddef>
#include <cstdint>

namespace qel {

// What one character is, in the light of the characters before it.
enum class Lex : std::uint8_t {
  code,           // ordinary text; the first "/" of a comment opener is code too
  comment_open,   // the second character of "//" or "/*"
  comment_text,   // inside a comment
  comment_close,  // the line feed that ends "//", or the "/" that ends "/*"
  literal_open,   // the opening quote of a string or character literal
  literal_text,   // inside a literal, escapes included
  literal_close,  // the closing quote
};

enum class LexContext : std::uint8_t { code, line_comment, block_comment, string_lit, char_lit };

// Scanner state; classify() moves it one character on.
struct Lexer {
  LexContext context = LexContext::code;
  // In code: the previous character was a "/" of code (a possible opener).
  bool slash_pending = false;
  // In a block comment: the previous character was a "*" after the opener.
  bool star_pending = false;
  // In a literal: the previous character was an escaping backslash.
  bool escape_pending = false;
  // How far a line splice has come: none; a backslash, perhaps followed by
  // blanks and tabs; those and a carriage return. A line feed in any of the
  // last two states ends the splice. Fast paths that copy bytes without
  // classify() may leave it as it is only if they start in none and copy no
  // backslash: no other byte leaves none.
  enum class Splice : std::uint8_t { none, backslash, carriage_return };
  Splice splice = Splice::none;
  // The escape before the backslash that may begin a splice: a splice is no
  // escape, so its line feed gives the escape back.
  bool escape_before_splice = false;
  // The character just classified was the line feed of a splice.
  bool spliced = false;

  // True when a line feed now would end a splice.
  bool splice_open() const { return splice != Splice::none; }

  Lex classify(unsigned char c) {
    spliced = c == '\n' && splice != Splice::none;
    const bool escape_before = escape_pending;
    const Lex lex = classify_context(c);
    if (c == '\\') escape_before_splice = escape_before;
    splice = next_splice(splice, c);
    return lex;
  }

  // How far a splice has come after c, read when it had come as far as s.
  static constexpr Splice next_splice(Splice s, unsigned char c) {
    if (c == '\\') return Splice::backslash;
    if (s != Splice::backslash) return Splice::none;
    if (c == ' ' || c == '\t') return Splice::backslash;
    return c == '\r' ? Splice::carriage_return : Splice::none;
  }

  bool in_comment() const {
    return context == LexContext::line_comment || context == LexContext::block_comment;
  }
  bool in_literal() const {
    return context == LexContext::string_lit || context == LexContext::char_lit;
  }

 private:
  Lex classify_context(unsigned char c) {
    switch (context) {
      case LexContext::code: return classify_code(c);
      case LexContext::line_comment:
        if (c == '\n' && !spliced) {
          context = LexContext::code;
          return Lex::comment_close;
        }
        return Lex::comment_text;
      case LexContext::block_comment:
        if (star_pending && c == '/') {
          context = LexContext::code;
          star_pending = false;
          return Lex::comment_close;
        }
        star_pending = c == '*';
        return Lex::comment_text;
      case LexContext::string_lit: return classify_literal(c, '"');
      case LexContext::char_lit: return classify_literal(c, '\'');
    }
    return Lex::code;
  }

  Lex classify_code(unsigned char c) {
    if (slash_pending && (c == '/' || c == '*')) {
      slash_pending = false;
      star_pending = false;
      context = c == '/' ? LexContext::line_comment : LexContext::block_comment;
      return Lex::comment_open;
    }
    slash_pending = c == '/';
    if (c == '"' || c == '\'') {
      context = c == '"' ? LexContext::string_lit : LexContext::char_lit;
      escape_pending = false;
      return Lex::literal_open;
    }
    return Lex::code;
  }

  Lex classify_literal(unsigned char c, unsigned char quote) {
    if (spliced) {
      // Whatever the backslash of the splice seemed to escape, it escaped nothing.
      escape_pending = escape_before_splice;
      return Lex::literal_text;
    }
    if (escape_pending) {
      escape_pending = false;
      return Lex::literal_text;
    }
    if (c == '\\') {
      escape_pending = true;
      return Lex::literal_text;
    }
    if (c == quote) {
      context = LexContext::code;
      return Lex::literal_close;
    }
    if (c == '\n') {
      // A stray quote (as in "#error don't") must not swallow the file.
      context = LexContext::code;
      slash_pending = false;
      return Lex::code;
    }
    return Lex::literal_text;
  }
};

// How many more bytes spell the opener of a preprocessor line whose first
// byte c was just read from in: 0 for "#", 1 for "%:", 2 for "??=", or -1 when
// c begins none. The bytes after c start at offset at of in's buffer (0 when c
// was just read). Looks ahead without consuming (Source is a ByteSource; the
// lookahead moves its buffer).
template <class Source>
int directive_opener_rest(unsigned char c, Source& in, std::size_t at = 0) {
  if (c == '#') return 0;
  if (c == '%') return in.lookahead(at + 1) && in.buffered_begin()[at] == ':' ? 1 : -1;
  if (c == '?') {
    return in.lookahead(at + 2) && in.buffered_begin()[at] == '?' &&
                   in.buffered_begin()[at + 1] == '='
               ? 2
               : -1;
  }
  return -1;
}

}  // namespace qel

#endif  // QEL_LEXER_H
