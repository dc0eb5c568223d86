// The statement splitter: one left-to-right scan that collapses white space
// outside comments and literals and adds line feeds after statements, around
// braces and around preprocessor lines.
//
// Every line break and every bracket count is decided when the next
// significant character arrives, by looking back at prev_char; nothing is
// decided when a character is first seen, and nothing is looked ahead at.
// That timing is what fixes the exact output (a "(" directly followed by a
// literal is never counted, a decision that would fall on an opening quote is
// not made, no final line feed is written at end of input).
#include "qel/phases.h"

#include "qel/character_pass.h"
#include "qel/lexer.h"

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

struct SplitState {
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
  // The input character just before this one was a backslash: a line feed
  // after it continues its line.
  bool after_backslash = false;
  // Counted by look-back only; unbalanced input may drive them below 0.
  int paren_depth = 0;
  int brace_depth = 0;
};

// Writes a character taken from the input.
inline void write_char(SplitState& s, ByteSink& out, unsigned char c) {
  out.put(c);
  s.blank_written = false;
  if (c != ' ') s.prev_char = c;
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
  write_char(s, out, c);
}

// Literal text is copied verbatim; its quotes and contents are never looked
// back at, so a bracket inside a literal counts for nothing.
inline void literal_char(SplitState& s, ByteSink& out, unsigned char c) {
  s.in_string = s.lexer.context == LexContext::string_lit;
  s.in_char_literal = s.lexer.context == LexContext::char_lit;
  write_char(s, out, c);
}

inline void code_char(SplitState& s, ByteSink& out, unsigned char c, bool continued) {
  if (s.in_string || s.in_char_literal) {
    // A line feed has ended a stray literal. Look back at its quote, as after
    // a closed literal: the literal's last character must count for nothing.
    s.prev_char = s.in_string ? '"' : '\'';
    s.in_string = false;
    s.in_char_literal = false;
  }

  bool opens_directive = false;
  if (!s.in_directive && c == '#') {
    s.in_directive = true;
    opens_directive = true;
  } else if (s.in_directive && c == '\n' && !continued) {
    out.put('\n');
    s.in_directive = false;
  }

  if (c == '\t' || c == '\n') {
    if (c == '\n' && continued) {
      // A continued line stays continued.
      if (s.in_block_comment == BlockComment::just_closed) s.in_block_comment = BlockComment::no;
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
    return;
  }

  const int prev = s.prev_char;
  if (prev == '(') ++s.paren_depth;
  if (prev == ')') --s.paren_depth;
  if (prev == '{') ++s.brace_depth;
  if (prev == '}') --s.brace_depth;

  if (opens_directive) {
    out.put('\n');
  } else if (c == '{' && prev != ')' && s.paren_depth < 1 && !s.in_directive) {
    out.put('\n');
  }
  if (!s.in_directive && s.paren_depth < 1) {
    if (prev == ')' && s.brace_depth < 1 && c != ';' && c != ')') {
      out.put('\n');
    } else if ((prev == '{' || prev == '}' || prev == ';') && c != ')' &&
               !(prev == '}' && c == ';')) {
      out.put('\n');
    }
  }

  write_char(s, out, c);
}

}  // namespace

void split_statements_stream(ByteSource& in, ByteSink& out) {
  SplitState s;
  for (int ch = in.get(); ch != kEof; ch = in.get()) {
    const auto c = static_cast<unsigned char>(ch);
    const bool continued = s.after_backslash;
    s.after_backslash = c == '\\';
    const Lex lex = s.lexer.classify(c);
    switch (lex) {
      case Lex::comment_open:
      case Lex::comment_text:
      case Lex::comment_close: comment_char(s, out, c, lex, continued); break;
      case Lex::literal_open:
      case Lex::literal_text:
      case Lex::literal_close: literal_char(s, out, c); break;
      case Lex::code: code_char(s, out, c, continued); break;
    }
  }
}

int split_statements(Session& session, const FileEntry& entry) {
  session.console.print("\nFile Processing Starts : ");
  session.console.print(entry.source_name);
  session.console.print("\n");
  return run_character_pass(
      session, entry.source_name, kScratch1, FailureMessage::print,
      [](ByteSource& in, ByteSink& out) { split_statements_stream(in, out); });
}

}  // namespace qel
