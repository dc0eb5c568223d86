// The statement splitter: one left-to-right scan that collapses white space
// outside comments and literals and adds line feeds after statements, around
// braces and around preprocessor lines.
//
// Every line break and every bracket count is decided when the next
// significant character arrives, by looking back at prev_char; nothing is
// decided when a character is first seen. That timing is what fixes the exact
// output (a "(" directly followed by a literal is never counted, a decision
// that would fall on an opening quote is not made, no final line feed is
// written at end of input). The scan looks ahead only to tell a line splice
// from a lone backslash, a "%:" or "??=" from other text, and which
// preprocessor conditional a line is.
#include "qel/phases.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "qel/brace_scan.h"
#include "qel/byte_scan.h"
#include "qel/character_pass.h"
#include "qel/conditional.h"
#include "qel/lexer.h"
#include "qel/line_ends.h"

namespace qel {
namespace {

// prev_char before the first character: matches none of the characters tested.
constexpr int kNoChar = -1;

enum class BlockComment : unsigned char {
  no,
  yes,
  // From the closing "/" until the next tab or line feed outside comments,
  // which then becomes a line feed, or until a new comment opens.
  just_closed,
};

// What later decisions depend on, kept and restored across the branches of
// preprocessor conditionals. Counted by look-back only; unbalanced input may
// drive them below 0.
struct SplitDecisions {
  int paren_depth = 0;
  int brace_depth = 0;
  // Tidy layout: the brace depth before the outermost "{" of the initializer
  // being read, or -1 outside initializers.
  int initializer_base = -1;
};

// Tidy layout: the last name read in code, for the keywords whose line break
// a blank stands for.
struct LastWord {
  static constexpr std::size_t kCapacity = 6;
  std::array<char, kCapacity> text{};
  std::uint8_t size = 0;
  bool overlong = false;

  void clear() {
    size = 0;
    overlong = false;
  }
  void append(char c) {
    if (size == kCapacity) {
      overlong = true;
    } else {
      text[size++] = c;
    }
  }
  bool is(std::string_view word) const {
    return !overlong && std::string_view(text.data(), size) == word;
  }
};

using brace_scan::is_name_char;

struct SplitState : SplitDecisions {
  Lexer lexer;
  // Last character written from the input, blanks excepted (inside comments
  // tabs and line feeds count too); added line feeds never become it.
  int prev_char = kNoChar;
  // A blank has been written since the last other character from the input.
  bool blank_written = false;
  bool in_line_comment = false;
  BlockComment in_block_comment = BlockComment::no;
  bool in_string = false;
  bool in_char_literal = false;
  bool in_directive = false;
  // A line splice was just copied: nothing may be added right after it, so
  // the next significant character gets no line feed before it.
  bool after_splice = false;
  // Only blanks and tabs since the start of the source line: a "#", "%:" or
  // "??=" here begins a preprocessor line that may be a conditional.
  bool line_start = true;

  // ---- Tidy layout only ----
  bool tidy = false;
  // Line feeds that end the output, blanks aside: a second is an empty
  // line, and none is written where one stands. Nothing may begin the text.
  int line_feeds_out = 2;
  // An end-of-line comment took the line feed that was due before it.
  bool line_feed_after_comment = false;
  // The last two names read in code, with only white space between them
  // (word_before empty otherwise); word_open: the last byte continued word.
  LastWord word;
  LastWord word_before;
  bool word_open = false;
  // One bit per brace depth below 64: the "{" there opened the body of a
  // struct, union or enum, whose "}" the declarators follow on its line.
  std::uint64_t type_bodies = 0;
  // The "(" of a switch head: the depth before it, -1 when none is open;
  // switch_closed: its ")" was the last character.
  int switch_paren = -1;
  bool switch_closed = false;
};

// Counts a bracket of code that nothing looks back at: the opening quote of a
// literal decides no line break, but the bracket before it still opens or
// closes (as in F(a) " " F(b)).
inline void count_bracket(SplitDecisions& d, int c) {
  d.paren_depth += static_cast<int>(c == '(') - static_cast<int>(c == ')');
  d.brace_depth += static_cast<int>(c == '{') - static_cast<int>(c == '}');
}

// Writes a character taken from the input.
inline void write_char(SplitState& s, ByteSink& out, unsigned char c) {
  out.put(c);
  s.blank_written = false;
  if (c != ' ') {
    s.prev_char = c;
    s.line_feeds_out = 0;
  }
}

// Tidy layout: the names before the next character, updated for a byte of code.
inline void note_word_byte(SplitState& s, unsigned char c) {
  if (is_name_char(c)) {
    if (!s.word_open) {
      s.word_before = s.word;
      s.word.clear();
    }
    s.word.append(static_cast<char>(c));
    s.word_open = true;
  } else if (c == ' ' || c == '\t' || c == '\n') {
    s.word_open = false;
  } else {
    s.word.clear();
    s.word_before.clear();
    s.word_open = false;
  }
}

inline void forget_words(SplitState& s) {
  s.word.clear();
  s.word_before.clear();
  s.word_open = false;
}

// Tidy layout: a line feed, unless two already end the output; no blank
// follows it.
inline void tidy_line_feed(SplitState& s, ByteSink& out, int most) {
  if (s.line_feeds_out < most) {
    out.put('\n');
    ++s.line_feeds_out;
  }
  s.blank_written = true;
  s.line_feed_after_comment = false;
}

// Comment text, opener and closer alike, is copied as read.
inline void comment_char(SplitState& s, ByteSink& out, unsigned char c, Lex lex, bool continued) {
  if (lex == Lex::comment_open) {
    if (c == '/') {
      s.in_line_comment = true;
      // A new comment also ends the wait for the line feed after a block comment.
      if (s.in_block_comment == BlockComment::just_closed) s.in_block_comment = BlockComment::no;
    } else {
      s.in_block_comment = BlockComment::yes;
    }
  } else if (lex == Lex::comment_close) {
    if (s.in_line_comment) {
      s.in_line_comment = false;
      // The line feed that ends a line comment also ends the preprocessor
      // line around it, unless a backslash continues that line.
      if (s.in_directive && !continued) s.in_directive = false;
    } else {
      s.in_block_comment = BlockComment::just_closed;
    }
  }
  forget_words(s);
  write_char(s, out, c);
  if (s.tidy && lex == Lex::comment_close && c == '\n') {
    // The line feed that ends a line comment ends its line.
    s.line_feeds_out = 1;
    s.blank_written = true;
    s.line_feed_after_comment = false;
  }
}

// Literal text is copied verbatim; its quotes and contents are never looked
// back at, so a bracket inside a literal counts for nothing.
inline void literal_char(SplitState& s, ByteSink& out, unsigned char c, Lex lex) {
  if (lex == Lex::literal_open) count_bracket(s, s.prev_char);
  s.in_string = s.lexer.context == LexContext::string_lit;
  s.in_char_literal = s.lexer.context == LexContext::char_lit;
  forget_words(s);
  write_char(s, out, c);
}

// What a significant character c of code decides by looking back at prev,
// the prev_char it follows: the bracket counts, then how many line feeds are
// written before c. The counts are passed apart so that a fast path can keep
// them in registers.
inline int line_feeds_before(int& paren_depth, int& brace_depth, bool in_directive, int prev,
                             unsigned char c, bool opens_directive) {
  // Written as arithmetic: brackets come too irregularly for branches.
  paren_depth += static_cast<int>(prev == '(') - static_cast<int>(prev == ')');
  brace_depth += static_cast<int>(prev == '{') - static_cast<int>(prev == '}');

  const bool outside = !in_directive && paren_depth < 1;
  const bool opens_line = opens_directive || (c == '{' && prev != ')' && outside);
  const bool after_head = prev == ')' && brace_depth < 1 && c != ';' && c != ')';
  const bool after_end =
      (prev == '{' || prev == '}' || prev == ';') && c != ')' && !(prev == '}' && c == ';');
  return static_cast<int>(opens_line) + static_cast<int>(outside && (after_head || after_end));
}

// continued: c is a line feed that ends a splice; opens: c begins a
// preprocessor line spelt "%:" or "??=".
inline void code_char(SplitState& s, ByteSink& out, unsigned char c, bool continued,
                      bool opens = false) {
  if (s.in_string || s.in_char_literal) {
    // A line feed has ended a stray literal. Look back at its quote, as after
    // a closed literal: the literal's last character must count for nothing.
    s.prev_char = s.in_string ? '"' : '\'';
    s.in_string = false;
    s.in_char_literal = false;
  }

  bool opens_directive = false;
  bool ends_directive = false;
  if (!s.in_directive && (c == '#' || opens)) {
    s.in_directive = true;
    opens_directive = true;
  } else if (s.in_directive && c == '\n' && !continued) {
    out.put('\n');
    s.in_directive = false;
    ends_directive = true;
  }

  if (c == '\n' && s.after_splice && !continued) {
    // The continued line is empty: its line feed is written as it stands
    // (ending a preprocessor line, as above) and stands for the white space
    // after it, so that nothing is written right after the splice.
    if (!ends_directive) out.put('\n');
    s.blank_written = true;
    s.after_splice = false;
    return;
  }

  if (c == '\t' || c == '\n') {
    if (c == '\n' && continued) {
      // A continued line stays continued; what comes right after it gets
      // nothing added, as after a splice with a backslash.
      if (s.in_block_comment == BlockComment::just_closed) s.in_block_comment = BlockComment::no;
      write_char(s, out, c);
      s.after_splice = true;
      return;
    } else if (s.in_block_comment == BlockComment::just_closed) {
      s.in_block_comment = BlockComment::no;
      // Inside a preprocessor line a line feed would cut the line in two.
      c = s.in_directive ? ' ' : '\n';
    } else {
      c = ' ';
    }
  }

  if (c == ' ') {
    if (!s.blank_written) {
      out.put(' ');
      s.blank_written = true;
    }
    // Only the first character after a splice is kept free of additions.
    s.after_splice = false;
    return;
  }

  const int line_feeds = line_feeds_before(s.paren_depth, s.brace_depth, s.in_directive,
                                           s.prev_char, c, opens_directive);
  if (!s.after_splice) {
    for (int n = 0; n < line_feeds; ++n) out.put('\n');
  }
  s.after_splice = false;
  write_char(s, out, c);
}

// ---- Tidy layout ------------------------------------------------------------
// The source's line breaks are kept (a run of them as one, or as one empty
// line), the passes' own line feeds are added only where none stands, an
// end-of-line comment stays on its line, and no blank begins a line.

inline bool is_type_keyword(const LastWord& w) {
  return w.is("struct") || w.is("union") || w.is("enum");
}

// The line feeds the tidy layout adds before a significant character c
// (0 or 1), with the counts moved on as line_feeds_before() moves them.
inline int tidy_line_feeds_before(SplitState& s, int prev, unsigned char c, bool opens_directive) {
  // The commonest look-back: inside parentheses nothing more is decided.
  if (prev == '(' && s.paren_depth >= 0) {
    ++s.paren_depth;
    return static_cast<int>(opens_directive);
  }
  const bool initializer_before = s.initializer_base >= 0;
  const bool closing = prev == '}';
  s.paren_depth += static_cast<int>(prev == '(') - static_cast<int>(prev == ')');
  s.brace_depth += static_cast<int>(prev == '{') - static_cast<int>(closing);
  bool type_body = false;
  if (closing && s.brace_depth >= 0 && s.brace_depth < 64) {
    const std::uint64_t bit = std::uint64_t{1} << s.brace_depth;
    type_body = (s.type_bodies & bit) != 0;
    s.type_bodies &= ~bit;
  }
  if (closing && initializer_before && s.brace_depth <= s.initializer_base) s.initializer_base = -1;
  bool switch_closed = false;
  if (prev == ')' && s.switch_paren >= 0 && s.paren_depth <= s.switch_paren) {
    switch_closed = true;
    s.switch_paren = -1;
  }

  const bool outside = !s.in_directive && s.paren_depth < 1;
  if (!outside) return static_cast<int>(opens_directive);
  if (c == '{') {
    if (s.initializer_base < 0 && prev == '=') s.initializer_base = s.brace_depth;
    if (s.initializer_base < 0 && s.brace_depth >= 0 && s.brace_depth < 64 &&
        (is_type_keyword(s.word) || is_type_keyword(s.word_before))) {
      s.type_bodies |= std::uint64_t{1} << s.brace_depth;
    }
  }
  // Initializers' braces stay where the source has them.
  const bool initializer = s.initializer_base >= 0 || initializer_before;
  if (opens_directive) return 1;
  if (initializer) return 0;
  if (c == '{') {
    // At file level a ")" ends its line only before a function's body.
    return static_cast<int>(prev != ')' || s.brace_depth < 1 || switch_closed);
  }
  const bool after_end = (prev == '{' || (prev == '}' && !type_body) || prev == ';') && c != ')' &&
                         !(prev == '}' && c == ';');
  return static_cast<int>(after_end);
}

// What tidy_code_char is told of white space after "else" that an "if" follows.
constexpr int kIfFollows = 256;

// tidy's code_char. next: the byte after c, when c is a "/"; kIfFollows for
// white space between "else" and "if"; -1 otherwise.
inline void tidy_code_char(SplitState& s, ByteSink& out, unsigned char c, bool continued,
                           bool opens, int next) {
  if (s.in_string || s.in_char_literal) {
    s.prev_char = s.in_string ? '"' : '\'';
    s.in_string = false;
    s.in_char_literal = false;
  }
  // Only the classic layout looks for the line feed after a comment.
  s.in_block_comment = BlockComment::no;

  bool opens_directive = false;
  bool ends_directive = false;
  if (!s.in_directive && (c == '#' || opens)) {
    s.in_directive = true;
    opens_directive = true;
  } else if (s.in_directive && c == '\n' && !continued) {
    s.line_feeds_out = 0;
    tidy_line_feed(s, out, 2);
    s.in_directive = false;
    ends_directive = true;
    forget_words(s);
  }

  if (c == '\n' && s.after_splice && !continued) {
    // An empty continued line: its line feed ends the logical line.
    if (!ends_directive) {
      out.put('\n');
      s.line_feeds_out = 1;
    }
    s.blank_written = true;
    s.after_splice = false;
    return;
  }
  if (c == '\n' && continued) {
    write_char(s, out, c);
    s.after_splice = true;
    return;
  }
  if (next == kIfFollows) {
    // "else if" stays on one line, the two words apart by a tab, which ends
    // the else as the brace inserter reads it, so that the if is its own.
    if (!s.blank_written) {
      out.put('\t');
      s.blank_written = true;
    }
    s.after_splice = false;
    note_word_byte(s, ' ');
    return;
  }
  if (c == '\n') {
    if (!ends_directive) tidy_line_feed(s, out, 2);
    s.after_splice = false;
    note_word_byte(s, c);
    return;
  }
  if (c == ' ' || c == '\t') {
    // "else" and "do" end at a blank as at a line feed: their statement
    // goes on a line of its own.
    if (!s.in_directive && s.word_open && (s.word.is("else") || s.word.is("do"))) {
      tidy_line_feed(s, out, 1);
    } else if (!s.blank_written) {
      out.put(' ');
      s.blank_written = true;
    }
    s.after_splice = false;
    if (!s.in_directive) note_word_byte(s, c);
    return;
  }

  const int prev = s.prev_char;
  int line_feeds = tidy_line_feeds_before(s, prev, c, opens_directive);
  if (c == '(' && !s.in_directive && s.switch_paren < 0 && s.word.is("switch")) {
    // The depth before the "(", once the character before is counted.
    s.switch_paren = s.paren_depth;
  }
  const bool comment_opener = c == '/' && (next == '*' || next == '/');
  if (comment_opener && !s.in_directive && s.line_feeds_out == 0 && prev != kNoChar) {
    // A comment after code stays on its line; the line feed due before it
    // comes after it.
    if (line_feeds != 0) s.line_feed_after_comment = true;
    line_feeds = 0;
  } else if (s.line_feed_after_comment) {
    line_feeds = 1;
    s.line_feed_after_comment = false;
  }
  if (!s.after_splice && line_feeds != 0 && s.line_feeds_out == 0) {
    out.put('\n');
    s.line_feeds_out = 1;
    s.blank_written = true;
  }
  s.after_splice = false;
  if (s.in_directive) {
    forget_words(s);
  } else {
    if (s.line_feeds_out != 0 || s.blank_written) s.word_open = false;
    note_word_byte(s, c);
  }
  write_char(s, out, c);
}

inline void any_code_char(SplitState& s, ByteSink& out, unsigned char c, bool continued,
                          bool opens = false, int next = -1) {
  if (s.tidy) {
    tidy_code_char(s, out, c, continued, opens, next);
  } else {
    code_char(s, out, c, continued, opens);
  }
}

// The length of the line splice whose backslash was just read: the blanks,
// tabs, carriage return and line feed after it; 0 when none follows. A run of
// blanks longer than any real code has is left to the lexer's own view.
inline std::size_t splice_after_backslash(ByteSource& in) {
  constexpr std::size_t kMaxSpliceBlanks = 4096;
  std::size_t i = 0;
  for (;; ++i) {
    if (i > kMaxSpliceBlanks || !in.lookahead(i + 1)) return 0;
    const unsigned char c = in.buffered_begin()[i];
    if (c == '\n') return i + 1;
    if (c == '\r') break;
    if (c != ' ' && c != '\t') return 0;
  }
  if (!in.lookahead(i + 2) || in.buffered_begin()[i + 1] != '\n') return 0;
  return i + 2;
}

using SplitConditionals = ConditionalStack<SplitDecisions>;

// Code that looks ahead: a backslash that begins a splice, and the opener of
// a preprocessor line at the start of its source line. False when c is
// ordinary code.
inline bool code_with_lookahead(SplitState& s, SplitConditionals& conditionals, ByteSource& in,
                                ByteSink& out, unsigned char c) {
  if (c == '\\') {
    const std::size_t length = splice_after_backslash(in);
    if (length == 0) return false;
    // The backslash is an ordinary character; the rest of the splice is
    // copied as it stands and keeps the line continued.
    any_code_char(s, out, c, false);
    out.write(in.buffered_begin(), length);
    for (std::size_t i = 0; i < length; ++i) s.lexer.classify(in.buffered_begin()[i]);
    in.skip(length);
    s.prev_char = '\n';
    s.blank_written = false;
    if (s.in_block_comment == BlockComment::just_closed) s.in_block_comment = BlockComment::no;
    s.after_splice = true;
    return true;
  }
  if (!s.line_start || s.in_directive || (c != '#' && c != '%' && c != '?')) return false;
  const int rest = directive_opener_rest(c, in);
  if (rest < 0) return false;
  s.line_start = false;
  any_code_char(s, out, c, false, true);
  for (int i = 0; i < rest; ++i) {
    const auto next = static_cast<unsigned char>(in.get());
    s.lexer.classify(next);
    any_code_char(s, out, next, false);
  }
  // Everything before the line is counted by now; the line itself is not.
  conditionals.apply(peek_conditional(in), s);
  return true;
}

// Whether white space and then the word "if" come next (as far as a few
// bytes tell).
inline bool if_follows(ByteSource& in) {
  constexpr std::size_t kMaxBlanks = 64;
  std::size_t i = 0;
  for (;; ++i) {
    if (i > kMaxBlanks || !in.lookahead(i + 1)) return false;
    const unsigned char c = in.buffered_begin()[i];
    if (c != ' ' && c != '\t' && c != '\n') break;
  }
  if (!in.lookahead(i + 3)) return false;
  const unsigned char* p = in.buffered_begin() + i;
  return p[0] == 'i' && p[1] == 'f' && !is_name_char(p[2]);
}

// One step of the rules for the next input character, just read from in.
inline void step(SplitState& s, SplitConditionals& conditionals, ByteSource& in, ByteSink& out,
                 unsigned char c) {
  const Lex lex = s.lexer.classify(c);
  const bool continued = s.lexer.spliced;
  switch (lex) {
    case Lex::comment_open:
    case Lex::comment_text:
    case Lex::comment_close:
      comment_char(s, out, c, lex, continued);
      // Nothing is added after a splice, but a comment is no place to add.
      s.after_splice = false;
      s.line_start = lex == Lex::comment_close && c == '\n';
      break;
    case Lex::literal_open:
    case Lex::literal_text:
    case Lex::literal_close:
      literal_char(s, out, c, lex);
      s.after_splice = false;
      s.line_start = false;
      break;
    case Lex::code:
      if (code_with_lookahead(s, conditionals, in, out, c)) break;
      if (s.tidy) {
        int next = c == '/' && in.lookahead(1) ? in.buffered_begin()[0] : -1;
        if ((c == ' ' || c == '\t' || (c == '\n' && !continued)) && !s.in_directive &&
            s.word.is("else") && if_follows(in)) {
          next = kIfFollows;
        }
        tidy_code_char(s, out, c, continued, false, next);
      } else {
        code_char(s, out, c, continued);
      }
      if (c == '\n') {
        if (!continued) s.line_start = true;
      } else if (c != ' ' && c != '\t') {
        s.line_start = false;
      }
      break;
  }
}

// ---- Fast paths ---------------------------------------------------------
// Each copies a run of buffered bytes that step() would treat alike, making
// exactly the writes and state changes step() would make one byte at a time,
// and stops before the first byte that needs the full rules.

// How a byte of code behaves inside a run.
enum class RunClass : unsigned char {
  blank,    // collapsed with the blanks around it
  plain,    // written; it becomes prev_char (1: it is significant)
  bracket,  // ( ) { } ; : counted or looked back at
  rules,    // the run ends: / " ' \\ # need the lexer or the preprocessor rules,
            // and so do a tab or line feed that is not simply a blank
};

// A tab is a blank unless a block comment just closed; a line feed also ends
// a preprocessor line.
constexpr std::array<RunClass, 256> make_run_table(bool tab_is_blank, bool line_feed_is_blank) {
  std::array<RunClass, 256> table{};
  table.fill(RunClass::plain);
  table[' '] = RunClass::blank;
  table['\t'] = tab_is_blank ? RunClass::blank : RunClass::rules;
  table['\n'] = line_feed_is_blank ? RunClass::blank : RunClass::rules;
  for (unsigned char c : {'(', ')', '{', '}', ';'}) table[c] = RunClass::bracket;
  // "%" and "?" may spell the "#" of a preprocessor line.
  for (unsigned char c : {'/', '"', '\'', '\\', '#', '%', '?'}) table[c] = RunClass::rules;
  return table;
}
constexpr std::array<RunClass, 256> kRunOrdinary = make_run_table(true, true);
constexpr std::array<RunClass, 256> kRunInDirective = make_run_table(true, false);
constexpr std::array<RunClass, 256> kRunAfterComment = make_run_table(false, false);
// The tidy layout keeps line feeds.
constexpr std::array<RunClass, 256> kRunTidy = make_run_table(true, false);

inline bool is_bracket(int c) { return c != kNoChar && kRunOrdinary[c] == RunClass::bracket; }

#if defined(__SSE2__)
// The bytes a code run can copy as they come, sixteen at a time: plain bytes,
// and blanks that do not follow a blank (written as " ").
struct SimpleBytes {
  __m128i bytes;               // the sixteen bytes, blanks made " "
  int count;                   // how many of them, from the first, are simple
  unsigned after_significant;  // after those: 1 unless the last is a blank
};

// The blanks of a run of ordinary code among sixteen bytes.
inline __m128i blanks_of(__m128i bytes) {
  __m128i blank = bytes_equal(bytes, ' ');
  for (char c : {'\t', '\n'}) blank = _mm_or_si128(blank, bytes_equal(bytes, c));
  return blank;
}

// A bit for each blank of the sixteen bytes from p.
inline unsigned blank_mask(const unsigned char* p) { return mask_of(blanks_of(load16(p))); }

// Two stop bytes that differ in one bit: a byte with that bit set is both.
struct StopPair {
  unsigned char bit;
  unsigned char both;
};
constexpr std::array<StopPair, 5> kStopPairs{{
    {0x01, ')'},   // ( )
    {0x40, '{'},   // ; {
    {0x10, '?'},   // / ?
    {0x02, '\''},  // % '
    {0x01, '#'},   // " #
}};

// The pairs and the two single stops find exactly the bytes that end a run
// of ordinary code other than blanks.
constexpr bool stop_pairs_match() {
  for (int c = 0; c < 256; ++c) {
    bool found = c == '}' || c == '\\';
    for (const StopPair p : kStopPairs) found = found || (c | p.bit) == p.both;
    const RunClass k = kRunOrdinary[static_cast<std::size_t>(c)];
    if (found != (k == RunClass::bracket || k == RunClass::rules)) return false;
  }
  return true;
}
static_assert(stop_pairs_match());

#if QEL_BYTE_SHUFFLE
// The classes of the bytes simple_bytes tells apart.
constexpr unsigned char kTabAndLineFeed = 0x01;
constexpr unsigned char kSpace = 0x02;
constexpr unsigned char kBlanks = kTabAndLineFeed | kSpace;
// One bit for each high half that a stop has.
constexpr unsigned char kStops = 0x04 | 0x08 | 0x10 | 0x20;
constexpr NibbleClasses kNibbleClasses = [] {
  NibbleClasses t;
  t.add('\t', kTabAndLineFeed);
  t.add('\n', kTabAndLineFeed);
  t.add(' ', kSpace);
  for (unsigned char c : {'"', '#', '%', '\'', '(', ')', '/'}) t.add(c, 0x04);
  for (unsigned char c : {';', '?'}) t.add(c, 0x08);
  t.add('\\', 0x10);
  for (unsigned char c : {'{', '}'}) t.add(c, 0x20);
  return t;
}();

constexpr bool nibble_classes_match() {
  for (int c = 0; c < 256; ++c) {
    const unsigned char bits = kNibbleClasses.of(c);
    const RunClass k = kRunOrdinary[static_cast<std::size_t>(c)];
    if (((bits & kStops) != 0) != (k == RunClass::bracket || k == RunClass::rules)) return false;
    if (((bits & kBlanks) != 0) != (k == RunClass::blank)) return false;
  }
  return true;
}
static_assert(nibble_classes_match());

// simple_bytes by two table look-ups in place of a comparison per stop.
__attribute__((target("ssse3"))) inline SimpleBytes shuffled_simple_bytes(
    const unsigned char* p, unsigned after_significant) {
  const __m128i bytes = load16(p);
  const __m128i classes = nibble_classes(kNibbleClasses, bytes, high_nibbles(bytes));
  const __m128i zero = _mm_setzero_si128();
  const __m128i not_blank = _mm_cmpeq_epi8(_mm_and_si128(classes, _mm_set1_epi8(kBlanks)), zero);
  const __m128i not_stop = _mm_cmpeq_epi8(_mm_and_si128(classes, _mm_set1_epi8(kStops)), zero);
  const unsigned blanks = ~mask_of(not_blank) & 0xffffu;
  const unsigned stops =
      (~mask_of(not_stop) & 0xffffu) | (blanks & ((blanks << 1) | (after_significant ^ 1u)));
  SimpleBytes simple;
  simple.bytes = _mm_or_si128(_mm_and_si128(not_blank, bytes),
                              _mm_andnot_si128(not_blank, _mm_set1_epi8(' ')));
  simple.count = stops == 0 ? 16 : __builtin_ctz(stops);
  simple.after_significant =
      simple.count == 0 ? after_significant : ((blanks >> (simple.count - 1)) & 1u) ^ 1u;
  return simple;
}
#endif

inline SimpleBytes simple_bytes(const unsigned char* p, unsigned after_significant) {
  const __m128i bytes = load16(p);
  const __m128i blank = blanks_of(bytes);
  // Pairs of stops one bit apart take one comparison each.
  const auto pair = [bytes](StopPair two) {
    return _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(static_cast<char>(two.bit))),
                          _mm_set1_epi8(static_cast<char>(two.both)));
  };
  __m128i stop = _mm_or_si128(bytes_equal(bytes, '}'), bytes_equal(bytes, '\\'));
  for (const StopPair two : kStopPairs) stop = _mm_or_si128(stop, pair(two));
  const unsigned blanks = mask_of(blank);
  const unsigned stops = mask_of(stop) | (blanks & ((blanks << 1) | (after_significant ^ 1u)));
  SimpleBytes simple;
  simple.bytes =
      _mm_or_si128(_mm_andnot_si128(blank, bytes), _mm_and_si128(blank, _mm_set1_epi8(' ')));
  simple.count = stops == 0 ? 16 : __builtin_ctz(stops);
  simple.after_significant =
      simple.count == 0 ? after_significant : ((blanks >> (simple.count - 1)) & 1u) ^ 1u;
  return simple;
}
#endif

// The last byte of a run that becomes prev_char: blanks never do.
inline int last_significant(const unsigned char* begin, const unsigned char* end, int prev) {
  for (const unsigned char* p = end; p != begin;) {
    if (*--p != ' ') return *p;
  }
  return prev;
}

// Code up to the next rule character: blanks collapsed, brackets looked back
// at. Only entered with the lexer idle in code and no splice, line feed ban
// or stray literal pending; none of the bytes copied here could change those.
//
// Output goes through a small local buffer, a block of input at a time, so
// that plain bytes and blanks are written without a branch per byte, sixteen
// at a time where SSE2 is there. A plain
// prev_char decides nothing, and every plain character decides the same after
// a bracket, so right after a bracket the run looks past the blanks that
// follow it: a plain character there takes that decision at once. Should it
// be a bracket instead, or not come in this run, the bracket's look-back is
// taken in full later.
template <bool kShuffle>
inline void code_run(SplitState& s, ByteSource& in, ByteSink& out) {
  const std::array<RunClass, 256>& run_class = s.in_block_comment == BlockComment::just_closed
                                                   ? kRunAfterComment
                                               : s.in_directive ? kRunInDirective
                                                                : kRunOrdinary;
  const unsigned char* const begin = in.buffered_begin();
  const unsigned char* const end = in.buffered_end();
  const bool in_directive = s.in_directive;
  [[maybe_unused]] const bool ordinary = &run_class == &kRunOrdinary;
  // 1 while no blank is written since the last significant character.
  unsigned after_significant = s.blank_written ? 0u : 1u;
  int paren_depth = s.paren_depth;
  int brace_depth = s.brace_depth;
  // The last significant character so far, when it is a bracket.
  int bracket = is_bracket(s.prev_char) ? s.prev_char : kNoChar;

  // A byte of input writes at most two line feeds and itself; the blanks and
  // the line feed after a block's last bracket may come on top.
  constexpr std::size_t kBlock = 4096;
  unsigned char buffer[3 * kBlock + 2 + 16];
  unsigned char* o = buffer;
  const unsigned char* p = begin;

  // The end of the run of blanks from q on.
  auto skip_blanks = [&](const unsigned char* q, const unsigned char* limit) {
    // Most runs of blanks are one blank long.
    if (q == limit || run_class[*q] != RunClass::blank) return q;
#if defined(__SSE2__)
    if (ordinary) {
      for (; limit - q >= 16; q += 16) {
        const unsigned others = ~blank_mask(q) & 0xffffu;
        if (others != 0) return q + __builtin_ctz(others);
      }
    }
#endif
    while (q != limit && run_class[*q] == RunClass::blank) ++q;
    return q;
  };

  // Copies the blanks after a bracket and, if a plain character follows,
  // writes what the bracket decides for it.
  auto after_bracket = [&] {
    if (p != end && run_class[*p] == RunClass::blank) {
      if (after_significant != 0) *o++ = ' ';
      after_significant = 0;
      p = skip_blanks(p + 1, end);
    }
    if (p != end && run_class[*p] == RunClass::plain) {
      // Any plain character stands for all of them.
      constexpr unsigned char kPlain = 'a';
      static_assert(kRunOrdinary[kPlain] == RunClass::plain);
      const int line_feeds =
          line_feeds_before(paren_depth, brace_depth, in_directive, bracket, kPlain, false);
      if (line_feeds != 0) *o++ = '\n';
      bracket = kNoChar;
    }
  };
  if (bracket != kNoChar) after_bracket();

  bool at_rule = false;
  while (p != end && !at_rule) {
    const unsigned char* const block_end =
        static_cast<std::size_t>(end - p) < kBlock ? end : p + kBlock;
    while (p < block_end) {
#if defined(__SSE2__)
      if (ordinary && bracket == kNoChar && block_end - p >= 16) {
#if QEL_BYTE_SHUFFLE
        const SimpleBytes simple = kShuffle ? shuffled_simple_bytes(p, after_significant)
                                            : simple_bytes(p, after_significant);
#else
        const SimpleBytes simple = simple_bytes(p, after_significant);
#endif
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), simple.bytes);
        o += simple.count;
        p += simple.count;
        if (simple.count != 0) after_significant = simple.after_significant;
        if (simple.count == 16) continue;
        if (simple.count == 0 && run_class[*p] == RunClass::blank) {
          // A blank after a blank, as in indentation: the rest of them go too.
          p = skip_blanks(p + 1, end);
          continue;
        }
      }
#endif
      const unsigned char c = *p;
      const RunClass kind = run_class[c];
      if (kind <= RunClass::plain) {
        const unsigned significant = static_cast<unsigned>(kind);
        *o = significant != 0 ? c : ' ';
        // A blank right after a blank is dropped.
        o += significant | after_significant;
        after_significant = significant;
        ++p;
      } else if (kind == RunClass::bracket) {
        // After a plain character only a "{" can open a line.
        const int line_feeds =
            bracket == kNoChar
                ? static_cast<int>(c == '{' && !in_directive && paren_depth < 1)
                : line_feeds_before(paren_depth, brace_depth, in_directive, bracket, c, false);
        for (int k = 0; k < line_feeds; ++k) *o++ = '\n';
        *o++ = c;
        after_significant = 1;
        bracket = c;
        ++p;
        after_bracket();
      } else {
        at_rule = true;
        break;
      }
    }
    out.write(buffer, static_cast<std::size_t>(o - buffer));
    o = buffer;
  }
  // What the first look past a bracket wrote, when the run stopped there.
  if (o != buffer) out.write(buffer, static_cast<std::size_t>(o - buffer));
  in.skip(static_cast<std::size_t>(p - begin));
  for (const unsigned char* q = p; q != begin;) {
    if (run_class[*--q] != RunClass::blank) {
      s.prev_char = *q;
      break;
    }
  }
  // No line feed copied here ends a splice: the run stops at backslashes and "?".
  for (const unsigned char* q = p; q != begin;) {
    const unsigned char c = *--q;
    if (c == ' ' || c == '\t') continue;
    s.line_start = c == '\n';
    break;
  }
  s.blank_written = after_significant == 0;
  s.paren_depth = paren_depth;
  s.brace_depth = brace_depth;
}

#if QEL_BYTE_SHUFFLE
// The code run with the shuffle, everything it calls compiled into it.
__attribute__((target("ssse3"), flatten)) void shuffled_code_run(SplitState& s, ByteSource& in,
                                                                 ByteSink& out) {
  code_run<true>(s, in, out);
}
#endif

// Comment text that cannot close the comment: up to a line feed for "//",
// up to a "*" directly followed by "/" for "/*" (entered only when the
// character before was no "*"); and up to a backslash, which may begin a
// splice that the lexer must see.
inline void comment_run(SplitState& s, ByteSource& in, ByteSink& out) {
  const unsigned char* const begin = in.buffered_begin();
  const unsigned char* const end = in.buffered_end();
  const unsigned char* stop = end;
  if (s.lexer.context == LexContext::line_comment) {
    stop = static_cast<const unsigned char*>(std::memchr(begin, '\n', end - begin));
    if (stop == nullptr) stop = end;
  } else {
    for (const unsigned char* p = begin; p != end; ++p) {
      p = static_cast<const unsigned char*>(std::memchr(p, '*', end - p));
      if (p == nullptr) break;
      // A "*" at the end of the buffer may be followed by "/" in the next chunk.
      if (p + 1 == end || p[1] == '/') {
        stop = p;
        break;
      }
    }
  }
  // Backslashes are rare in comments: they are looked for only before the stop.
  const void* backslash = std::memchr(begin, '\\', static_cast<std::size_t>(stop - begin));
  if (backslash != nullptr) stop = static_cast<const unsigned char*>(backslash);
  if (stop == begin) return;
  out.write(begin, static_cast<std::size_t>(stop - begin));
  s.blank_written = false;
  s.prev_char = last_significant(begin, stop, s.prev_char);
  s.after_splice = false;
  s.line_start = false;
  s.lexer.star_pending = s.lexer.context == LexContext::block_comment && stop[-1] == '*';
  // "??/" continues a line comment as a backslash does.
  s.lexer.splice = Lexer::splice_after(s.lexer.splice, begin, stop);
  in.skip(static_cast<std::size_t>(stop - begin));
}

// Literal text up to its closing quote, a backslash, a "?" (which may begin
// a "??/" splice) or a line feed (entered only when no escape is pending).
inline void literal_run(SplitState& s, ByteSource& in, ByteSink& out) {
  const unsigned char* const begin = in.buffered_begin();
  const unsigned char* const end = in.buffered_end();
  const unsigned char quote = s.lexer.context == LexContext::string_lit ? '"' : '\'';
  const unsigned char* p = find_first_of(begin, end, quote, '\\', '\n', '?');
  if (p == begin) return;
  out.write(begin, static_cast<std::size_t>(p - begin));
  s.in_string = s.lexer.context == LexContext::string_lit;
  s.in_char_literal = s.lexer.context == LexContext::char_lit;
  s.blank_written = false;
  s.prev_char = last_significant(begin, p, s.prev_char);
  s.after_splice = false;
  s.line_start = false;
  s.lexer.splice = Lexer::splice_after(s.lexer.splice, begin, p);
  in.skip(static_cast<std::size_t>(p - begin));
}

#if defined(__SSE2__)
// How many of the sixteen bytes from p the tidy run copies as they stand:
// plain bytes and single blanks that follow neither a blank nor an "e" or
// "o" (which may end "else" or "do"). first_stops: the first byte is no
// such blank, whatever it is, when it is a blank.
inline int tidy_simple_count(const unsigned char* p, unsigned first_stops) {
  const __m128i bytes = load16(p);
  const auto pair = [bytes](StopPair two) {
    return _mm_cmpeq_epi8(_mm_or_si128(bytes, _mm_set1_epi8(static_cast<char>(two.bit))),
                          _mm_set1_epi8(static_cast<char>(two.both)));
  };
  __m128i stop = _mm_or_si128(bytes_equal(bytes, '}'), bytes_equal(bytes, '\\'));
  for (const StopPair two : kStopPairs) stop = _mm_or_si128(stop, pair(two));
  stop = _mm_or_si128(stop, _mm_or_si128(bytes_equal(bytes, '\t'), bytes_equal(bytes, '\n')));
  const unsigned spaces = mask_of(bytes_equal(bytes, ' '));
  const unsigned ends = mask_of(_mm_or_si128(bytes_equal(bytes, 'e'), bytes_equal(bytes, 'o')));
  const unsigned stops =
      mask_of(stop) | (spaces & ((spaces << 1) | (ends << 1) | (first_stops & 1u)));
  return stops == 0 ? 16 : __builtin_ctz(stops);
}

#if QEL_BYTE_SHUFFLE
// tidy_simple_count by two table look-ups in place of a comparison per stop.
__attribute__((target("ssse3"))) inline int shuffled_tidy_simple_count(const unsigned char* p,
                                                                       unsigned first_stops) {
  const __m128i bytes = load16(p);
  const __m128i classes = nibble_classes(kNibbleClasses, bytes, high_nibbles(bytes));
  const __m128i zero = _mm_setzero_si128();
  const unsigned stop =
      ~mask_of(
          _mm_cmpeq_epi8(_mm_and_si128(classes, _mm_set1_epi8(kStops | kTabAndLineFeed)), zero)) &
      0xffffu;
  const unsigned spaces =
      ~mask_of(_mm_cmpeq_epi8(_mm_and_si128(classes, _mm_set1_epi8(kSpace)), zero)) & 0xffffu;
  const unsigned ends = mask_of(_mm_or_si128(bytes_equal(bytes, 'e'), bytes_equal(bytes, 'o')));
  const unsigned stops = stop | (spaces & ((spaces << 1) | (ends << 1) | (first_stops & 1u)));
  return stops == 0 ? 16 : __builtin_ctz(stops);
}
#endif
#endif

// The names the bytes from..to leave, after those the state knew: only the
// bytes after their last other character, and at most two names, need reading.
inline void sync_words(SplitState& s, const unsigned char* from, const unsigned char* to) {
  // Only the last two names count: a name ends the one before it.
  const unsigned char* tail = to;
  for (int names = 0; names < 2; ++names) {
    while (tail != from && (tail[-1] == ' ' || tail[-1] == '\t' || tail[-1] == '\n')) --tail;
    while (tail != from && is_name_char(tail[-1])) --tail;
  }
  if (tail != from) forget_words(s);
  for (const unsigned char* q = tail; q != to; ++q) note_word_byte(s, *q);
}

// The end of the blanks and tabs from q on, sixteen bytes at a time where
// SSE2 is there: a line's indentation.
inline const unsigned char* skip_indentation(const unsigned char* q, const unsigned char* end) {
#if defined(__SSE2__)
  for (; end - q >= 16; q += 16) {
    const __m128i bytes = load16(q);
    const unsigned others =
        ~mask_of(_mm_or_si128(bytes_equal(bytes, ' '), bytes_equal(bytes, '\t'))) & 0xffffu;
    if (others != 0) return q + __builtin_ctz(others);
  }
#endif
  while (q != end && (*q == ' ' || *q == '\t')) ++q;
  return q;
}

// The name that the bytes from..to end with, white space after it aside, as
// far as those bytes tell: empty when another byte ends them; known false
// when the name may begin before from (the state's names then decide).
struct NameBefore {
  bool known = false;
  std::string_view name;
};
inline NameBefore name_before(const unsigned char* from, const unsigned char* to) {
  const unsigned char* q = to;
  while (q != from && (q[-1] == ' ' || q[-1] == '\t' || q[-1] == '\n')) --q;
  const unsigned char* const name_end = q;
  while (q != from && is_name_char(q[-1])) --q;
  if (q == from) return {};
  return {true, std::string_view(reinterpret_cast<const char*>(q),
                                 static_cast<std::size_t>(name_end - q))};
}

// The tidy layout's code run. Plain bytes, blanks and line feeds are taken
// here, and brackets with what they decide, as tidy_code_char() decides it;
// a blank or line feed after "else" or "do", and what needs the lexer or the
// preprocessor rules, end the run. Words are read only where they decide.
//
// A bracket's look-back is taken when the next significant character comes;
// every plain character decides the same, so right after a bracket the run
// looks past the blanks that follow it and takes the decision there, and the
// sixteen-byte copy goes on from the plain character.
template <bool kShuffle>
inline void tidy_code_run(SplitState& s, ByteSource& in, ByteSink& out) {
  const unsigned char* const begin = in.buffered_begin();
  const unsigned char* const end = in.buffered_end();
  const std::array<RunClass, 256>& run_class = kRunTidy;
  constexpr std::size_t kBlock = 4096;
  // A byte writes at most a line feed and itself; sixteen bytes are stored
  // at once, and the last copy of a block may go fifteen bytes past it.
  unsigned char buffer[2 * kBlock + 64];
  unsigned char* o = buffer;
  const bool in_directive = s.in_directive;
  int last = 0;
  int bracket = kNoChar;  // last, while its look-back waits
  bool blank = false;
  int line_feeds = 0;
  bool line_start = false;
  bool comment_waits = false;  // line_feed_after_comment
  // The state's names hold for the bytes before words_from.
  const unsigned char* words_from = begin;
  // Writes the locals and the words back, for the rules; words: the names
  // matter to the rules next (else they forget them anyway).
  auto store = [&](const unsigned char* at, bool words = true) {
    out.write(buffer, static_cast<std::size_t>(o - buffer));
    o = buffer;
    s.prev_char = last;
    s.blank_written = blank;
    s.line_feeds_out = line_feeds;
    s.line_start = line_start;
    s.line_feed_after_comment = comment_waits;
    if (in_directive || !words) {
      forget_words(s);
    } else {
      sync_words(s, words_from, at);
    }
    words_from = at;
  };
  auto load = [&] {
    last = s.prev_char;
    bracket = is_bracket(last) ? last : kNoChar;
    blank = s.blank_written;
    line_feeds = s.line_feeds_out;
    line_start = s.line_start;
    comment_waits = s.line_feed_after_comment;
  };
  // The look-back of the waiting bracket for the significant character c.
  auto look_back = [&](unsigned char c) {
    if (tidy_line_feeds_before(s, bracket, c, false) != 0 && line_feeds == 0) {
      *o++ = '\n';
      line_feeds = 1;
      blank = true;
    }
    bracket = kNoChar;
  };
  // Whether the name that ends at p, white space after it aside, is
  // "switch"; the names are read up to p where they decide a "{".
  auto names_before_bracket = [&](const unsigned char* at, unsigned char c) {
    const unsigned char* q = at;
    while (q != words_from && (q[-1] == ' ' || q[-1] == '\t' || q[-1] == '\n')) --q;
    const bool known = q != words_from;
    if (known && !is_name_char(q[-1])) {
      // Another byte ended the names.
      forget_words(s);
      words_from = at;
      return false;
    }
    if (known && c == '(') {
      if (q[-1] != 'h') return false;
      const NameBefore before = name_before(words_from, at);
      if (before.known) return before.name == "switch";
    }
    sync_words(s, words_from, at);
    words_from = at;
    return s.word.is("switch");
  };

  s.in_block_comment = BlockComment::no;
  load();
  const unsigned char* p = begin;
  bool at_rule = false;
  while (p != end && !at_rule) {
    const unsigned char* const block_end =
        static_cast<std::size_t>(end - p) < kBlock ? end : p + kBlock;
    while (p < block_end) {
#if defined(__SSE2__)
      if (bracket == kNoChar && !comment_waits && end - p >= 16) {
        const unsigned first_stops =
            static_cast<unsigned>(blank) | static_cast<unsigned>(last == 'e') |
            static_cast<unsigned>(last == 'o') | static_cast<unsigned>(in_directive);
#if QEL_BYTE_SHUFFLE
        const int count = kShuffle ? shuffled_tidy_simple_count(p, first_stops)
                                   : tidy_simple_count(p, first_stops);
#else
        const int count = tidy_simple_count(p, first_stops);
#endif
        if (count != 0) {
          std::memcpy(o, p, 16);
          o += count;
          p += count;
          if (p[-1] == ' ') {
            blank = true;
            if (count >= 2) last = p[-2];
          } else {
            blank = false;
            last = p[-1];
          }
          if (count >= 2 || !blank) {
            line_feeds = 0;
            line_start = false;
          }
          // Short of sixteen, the copy stopped at a byte for the rules below.
          if (count == 16) continue;
        }
      }
#endif
      const unsigned char c = *p;
      const RunClass kind = run_class[c];
      if ((kind == RunClass::plain || kind == RunClass::bracket) && comment_waits) {
        // The line feed a comment took comes before this character.
        store(p);
        tidy_code_char(s, out, c, false, false, -1);
        s.line_start = false;
        load();
        words_from = ++p;
      } else if (kind == RunClass::plain) {
        if (bracket != kNoChar) look_back(c);
        *o++ = c;
        blank = false;
        last = c;
        line_feeds = 0;
        line_start = false;
        ++p;
      } else if (kind == RunClass::bracket) {
        const bool is_switch =
            !in_directive && (c == '{' || c == '(') && names_before_bracket(p, c);
        // After a character no rule looks back at, only a "{" decides.
        if (bracket != kNoChar) {
          look_back(c);
        } else if (c == '{') {
          bracket = last;
          look_back(c);
        }
        if (is_switch && c == '(' && s.switch_paren < 0) s.switch_paren = s.paren_depth;
        forget_words(s);
        *o++ = c;
        blank = false;
        last = c;
        bracket = c;
        line_feeds = 0;
        line_start = false;
        words_from = ++p;
        // The blanks after it, and the look-back for a plain character.
        if (p != end && (*p == ' ' || *p == '\t')) {
          if (!blank) {
            *o++ = ' ';
            blank = true;
          }
          while (++p != end && (*p == ' ' || *p == '\t')) {
          }
        }
        if (p != end && run_class[*p] == RunClass::plain) look_back(*p);
      } else if (c == ' ' || c == '\t') {
        if (!in_directive && !blank && line_feeds == 0 && (last == 'e' || last == 'o')) {
          const NameBefore before = name_before(words_from, p);
          if (!before.known) {
            store(p);
            if (s.word_open && (s.word.is("else") || s.word.is("do"))) {
              at_rule = true;
              break;
            }
          } else if (before.name == "else" || before.name == "do") {
            store(p);
            at_rule = true;
            break;
          }
        }
        if (!blank) {
          *o++ = ' ';
          blank = true;
        }
        // The rest of a run of blanks goes too.
        while (++p != end && (*p == ' ' || *p == '\t')) {
        }
      } else if (c == '\n' && !in_directive) {
        if (last == 'e') {
          const NameBefore before = name_before(words_from, p);
          if (!before.known) {
            store(p);
            if (s.word.is("else")) {
              at_rule = true;
              break;
            }
          } else if (before.name == "else") {
            store(p);
            at_rule = true;
            break;
          }
        }
        if (line_feeds < 2) {
          *o++ = '\n';
          ++line_feeds;
        }
        blank = true;
        comment_waits = false;
        line_start = true;
        // The next line's indentation goes, and a plain character after it
        // takes the waiting look-back.
        p = skip_indentation(p + 1, end);
        if (p != end && bracket != kNoChar && run_class[*p] == RunClass::plain) look_back(*p);
      } else {
        at_rule = true;
        break;
      }
    }
    out.write(buffer, static_cast<std::size_t>(o - buffer));
    o = buffer;
  }
  // A run that ends at a blank or a line feed stopped for "else" or "do";
  // what else ends it ("/", a quote, a backslash, "#", "%", "?", or the
  // end of the buffer) ends no name the rules could want... but for the
  // end of the buffer, where a name may go on.
  store(p, p == end || *p == ' ' || *p == '\t' || *p == '\n');
  if (p == begin) return;
  s.lexer.spliced = false;
  in.skip(static_cast<std::size_t>(p - begin));
}

#if QEL_BYTE_SHUFFLE
__attribute__((target("ssse3"), flatten)) void shuffled_tidy_code_run(SplitState& s, ByteSource& in,
                                                                      ByteSink& out) {
  tidy_code_run<true>(s, in, out);
}
#endif

// Copies what a fast path can take of the buffered bytes, if any.
inline void fast_run(SplitState& s, ByteSource& in, ByteSink& out, [[maybe_unused]] bool shuffle) {
  // A splice under way needs the lexer byte by byte.
  if (s.lexer.splice_open()) return;
  switch (s.lexer.context) {
    case LexContext::code:
      if (s.tidy) {
        if (!s.lexer.slash_pending && !s.after_splice && !s.in_string && !s.in_char_literal) {
#if QEL_BYTE_SHUFFLE
          if (shuffle) {
            shuffled_tidy_code_run(s, in, out);
            break;
          }
#endif
          tidy_code_run<false>(s, in, out);
        }
        break;
      }
      if (!s.lexer.slash_pending && !s.after_splice && !s.in_string && !s.in_char_literal) {
#if QEL_BYTE_SHUFFLE
        if (shuffle) {
          shuffled_code_run(s, in, out);
          break;
        }
#endif
        code_run<false>(s, in, out);
      }
      break;
    case LexContext::line_comment: comment_run(s, in, out); break;
    case LexContext::block_comment:
      if (!s.lexer.star_pending) comment_run(s, in, out);
      break;
    case LexContext::string_lit:
    case LexContext::char_lit:
      if (!s.lexer.escape_pending) literal_run(s, in, out);
      break;
  }
}

}  // namespace

namespace {
void split_with(ByteSource& in, ByteSink& out, bool tidy) {
  SplitState s;
  s.tidy = tidy;
  SplitConditionals conditionals;
  static const bool shuffle = can_shuffle_bytes();
  while (in.refill()) {
    fast_run(s, in, out, shuffle);
    if (in.buffered()) step(s, conditionals, in, out, static_cast<unsigned char>(in.get()));
  }
}
}  // namespace

void split_statements_stream(ByteSource& in, ByteSink& out) { split_with(in, out, false); }

void split_statements_tidy_stream(ByteSource& in, ByteSink& out) { split_with(in, out, true); }

int split_statements(Session& session, const FileEntry& entry) {
  session.console.print("\nFile Processing Starts : ");
  session.console.print(entry.source_name);
  session.console.print("\n");
  session.crlf_source = false;
  return run_character_pass(session, entry.source_name, kScratch1, FailureMessage::print,
                            [&session](ByteSource& in, ByteSink& out) {
                              // The passes see line feeds only; the final copy
                              // puts the CR back.
                              CrlfDroppingSource text(in);
                              split_statements_stream(text, out);
                              session.crlf_source = text.crlf();
                            });
}

}  // namespace qel
