// The comment and literal rules shared by the three formatting passes.
//
// Delimiters are two adjacent characters ("/*", "//", "*/"); the "*" of an
// opener never closes its own comment; nothing inside a literal opens a
// comment and nothing inside a comment opens a literal; inside a literal a
// backslash escapes exactly the next character; a literal also ends at a line
// feed that does not end a line splice, and that line feed is code.
//
// A line splice is a backslash followed by a line feed, or by blanks, tabs or
// one carriage return and then a line feed (as compilers read it). The
// trigraph "??/" counts as a backslash here, as ISO modes read it: nothing is
// then put into what such a mode takes for one line. The line feed of a
// splice ends no line comment and no literal, and a splice changes no escape:
// in "\\<splice>n" the n is no escape.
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

// How far a line splice has come: none; one "?" or more, of which two may
// begin "??/"; a backslash, perhaps followed by blanks and tabs; those and a
// carriage return. A line feed in either of the last two states ends the
// splice.
enum class SpliceState : std::uint8_t { none, question, two_questions, backslash, carriage_return };

// True when a line feed now would end a splice.
constexpr bool ends_at_line_feed(SpliceState s) {
  return s == SpliceState::backslash || s == SpliceState::carriage_return;
}

// Whether c, read when a splice had come as far as s, is a backslash to
// splices: "\\", or the "/" of "??/".
constexpr bool begins_splice(SpliceState s, unsigned char c) {
  return c == '\\' || (c == '/' && s == SpliceState::two_questions);
}

// How far a splice has come after c, read when it had come as far as s.
constexpr SpliceState next_splice_state(SpliceState s, unsigned char c) {
  if (begins_splice(s, c)) return SpliceState::backslash;
  if (c == '?') {
    // A third "?" leaves the last two to begin "??/".
    return s == SpliceState::question || s == SpliceState::two_questions
               ? SpliceState::two_questions
               : SpliceState::question;
  }
  if (s != SpliceState::backslash) return SpliceState::none;
  if (c == ' ' || c == '\t') return SpliceState::backslash;
  return c == '\r' ? SpliceState::carriage_return : SpliceState::none;
}

// Scanner state; classify() moves it one character on.
struct Lexer {
  LexContext context = LexContext::code;
  // In code: the previous character was a "/" of code (a possible opener).
  bool slash_pending = false;
  // In a block comment: the previous character was a "*" after the opener.
  bool star_pending = false;
  // In a literal: the previous character was an escaping backslash.
  bool escape_pending = false;
  // How far a line splice has come (see SpliceState). Fast paths that copy
  // bytes without classify() may leave it as it is only if they start in none
  // and copy no backslash and no "?": no other byte leaves none. Otherwise
  // splice_after() brings it up to them.
  using Splice = SpliceState;
  Splice splice = Splice::none;
  // The escape before the backslash that may begin a splice: a splice is no
  // escape, so its line feed gives the escape back.
  bool escape_before_splice = false;
  // The character just classified was the line feed of a splice.
  bool spliced = false;

  // True while a splice, or a "??/" that would begin one, may be under way:
  // byte copies that skip classify() wait until it is false.
  bool splice_open() const { return splice != Splice::none; }

  Lex classify(unsigned char c) {
    // Most bytes neither begin nor continue a splice.
    if (splice == Splice::none && c != '\\' && c != '?') {
      spliced = false;
      return classify_context(c);
    }
    spliced = c == '\n' && ends_at_line_feed(splice);
    const bool escape_before = escape_pending;
    const Lex lex = classify_context(c);
    if (begins_splice(splice, c)) escape_before_splice = escape_before;
    splice = next_splice_state(splice, c);
    return lex;
  }

  // How far a splice has come after c, read when it had come as far as s.
  static constexpr Splice next_splice(Splice s, unsigned char c) { return next_splice_state(s, c); }

  // The splice state after the bytes from begin to end, read after state s.
  // Only a run's last few bytes can matter, so this is cheap for a fast path
  // to call on each run it copies.
  static constexpr Splice splice_after(Splice s, const unsigned char* begin,
                                       const unsigned char* end) {
    if (end == begin) return s;
    // Most runs end in a byte that leaves no splice under way.
    const unsigned char last = end[-1];
    if (last != ' ' && last != '\t' && last != '\r' && last != '\\' && last != '/' && last != '?') {
      return Splice::none;
    }
    // Blanks, tabs and a carriage return may follow the backslash, which is
    // one byte or three; "?" comes at most twice before "/". Bytes further
    // back can change nothing once one that holds no splice is among them.
    const unsigned char* p = end;
    while (p != begin && (p[-1] == ' ' || p[-1] == '\t' || p[-1] == '\r')) --p;
    // Before blanks only a backslash, spelt "\\" or "??/", keeps one under way.
    if (p != end && p != begin && p[-1] != '\\' && p[-1] != '/') return Splice::none;
    for (int k = 0; k < 3 && p != begin; ++k) --p;
    if (p != begin) s = Splice::none;
    for (; p != end; ++p) s = next_splice_state(s, *p);
    return s;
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

// Whether the visible text of a line, from begin to end (blanks after it left
// out), ends in what a splice reads as its backslash: "\\", or "??/".
inline bool ends_in_backslash(const char* begin, const char* end) {
  const std::ptrdiff_t n = end - begin;
  return n >= 1 &&
         (end[-1] == '\\' || (n >= 3 && end[-1] == '/' && end[-2] == '?' && end[-3] == '?'));
}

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
