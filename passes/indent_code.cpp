#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qel/character_pass.h"
#include "qel/lexer.h"
#include "qel/phases.h"

namespace qel {
namespace {

// Progress through a case/default label and the group of labels it belongs to.
enum class LabelState : std::uint8_t { idle, label_word, label_colon, label_body };

// Stands for "no character yet"; equals no byte.
constexpr int kNoChar = -1;

// Longest keyword the pass looks for ("default"); longer runs match nothing.
constexpr std::size_t kMaxWord = 7;

struct IndentState {
  Lexer lexer;
  int prev_char = kNoChar;
  // Only "(" and ")" of code count; never reset, so an unbalanced one shifts
  // the end of every later for header.
  std::int64_t paren_depth = 0;
  // May go negative on surplus "}"; such lines get no tabs.
  std::int64_t brace_depth = 0;
  std::array<char, kMaxWord> word{};
  std::size_t word_len = 0;
  bool word_overlong = false;
  bool in_for_header = false;
  int for_semicolons = 0;
  LabelState label_state = LabelState::idle;
  // The extra level the current group of labels added; one for the whole file.
  int label_indent = 0;
  bool label_indent_pending = false;
  // Inside a preprocessor line: keywords and line breaks must leave the macro alone.
  bool in_directive = false;
  // Only blanks and tabs since the last line feed (a "#" here opens a directive).
  bool at_line_start = true;
  // The quote that opened the literal being read.
  int literal_quote = kNoChar;
};

bool word_is(const IndentState& s, const char* keyword) {
  std::size_t n = std::strlen(keyword);
  return !s.word_overlong && s.word_len == n && std::memcmp(s.word.data(), keyword, n) == 0;
}

void clear_word(IndentState& s) {
  s.word_len = 0;
  s.word_overlong = false;
}

void append_to_word(IndentState& s, int c) {
  if (s.word_len < kMaxWord) {
    s.word[s.word_len++] = static_cast<char>(c);
  } else {
    s.word_overlong = true;
  }
}

// Deep nesting must cost neither recursion nor an allocation per line.
void emit_indentation(ByteSink& out, std::int64_t depth) {
  static constexpr std::size_t kBlock = 256;
  static constexpr std::array<unsigned char, kBlock> kTabs = [] {
    std::array<unsigned char, kBlock> tabs{};
    for (unsigned char& t : tabs) t = '\t';
    return tabs;
  }();
  while (depth > 0) {
    std::size_t n = depth < static_cast<std::int64_t>(kBlock) ? static_cast<std::size_t>(depth)
                                                              : kBlock;
    out.write(kTabs.data(), n);
    depth -= static_cast<std::int64_t>(n);
  }
}

void end_label_group(IndentState& s) {
  s.label_state = LabelState::idle;
  s.brace_depth -= s.label_indent;
  s.label_indent = 0;
  s.label_indent_pending = false;
}

void note_line_position(IndentState& s, int c) {
  if (c == '\n') {
    s.at_line_start = true;
  } else if (c != ' ' && c != '\t') {
    s.at_line_start = false;
  }
}

// A preprocessor line ends at a line feed outside literals and block comments
// that is not escaped by a backslash.
void note_directive_end(IndentState& s, int c) {
  if (s.in_directive && c == '\n' && s.prev_char != '\\') s.in_directive = false;
}

void step_comment(IndentState& s, ByteSink& out, int c, Lex lex) {
  out.put(static_cast<unsigned char>(c));
  // A line feed inside a block comment does not end a preprocessor line.
  if (lex != Lex::comment_text) note_directive_end(s, c);
  note_line_position(s, c);
  s.prev_char = c;
}

void step_literal(IndentState& s, ByteSink& out, int c) {
  out.put(static_cast<unsigned char>(c));
  s.at_line_start = false;
  // The contents count as the quote, so that a "{" or ";" inside a literal
  // cut short by a line feed has no effect on that line feed.
  s.prev_char = s.literal_quote;
}

void step_code(IndentState& s, ByteSink& out, int c) {
  if (c == '(') ++s.paren_depth;
  if (c == ')') --s.paren_depth;

  if (s.prev_char == '{') ++s.brace_depth;
  if (c == '}') --s.brace_depth;

  // A label's colon puts whatever follows it on its line on a line of its own.
  bool prev_is_line_feed = s.prev_char == '\n';
  if (s.label_state == LabelState::label_colon) {
    if (c == '\n') {
      // Inside a macro, tabs between a backslash and its line feed would end it.
      if (s.prev_char != '\\') {
        s.label_state = LabelState::label_body;
        prev_is_line_feed = true;
      }
    } else if (c != ' ' && c != '\t' && c != ':' && !s.in_directive) {
      out.put('\n');
      s.label_state = LabelState::label_body;
      prev_is_line_feed = true;
      s.at_line_start = true;
    }
  }

  if (prev_is_line_feed && !s.in_for_header) emit_indentation(out, s.brace_depth);

  if (c == '#' && s.at_line_start) s.in_directive = true;
  note_line_position(s, c);

  if (c >= 'a' && c <= 'z') {
    out.put(static_cast<unsigned char>(c));
    append_to_word(s, c);
    s.prev_char = c;
    return;
  }

  if (!s.in_directive) {
    if (word_is(s, "for")) {
      s.in_for_header = true;
      s.for_semicolons = 0;
    }
    if (word_is(s, "case") || word_is(s, "default")) {
      s.label_state = LabelState::label_word;
      if (s.label_indent == 0) {
        s.label_indent = 1;
        s.label_indent_pending = true;
      }
    }
    if (word_is(s, "break")) end_label_group(s);
  }
  if (c == '}' && s.label_state == LabelState::label_body) end_label_group(s);
  if (s.label_state == LabelState::label_word && c == ':') {
    s.label_state = LabelState::label_colon;
    if (s.label_indent == 1 && s.label_indent_pending) {
      s.label_indent_pending = false;
      ++s.brace_depth;
    }
  }

  // Joining a for header's parts; never inside a macro, where a line feed
  // after ";" may be what ends it. (A line feed after a backslash never
  // follows ";", so it is never dropped.)
  bool drop = c == '\n' && s.in_for_header && !prev_is_line_feed && s.prev_char == ';' &&
              !s.in_directive;
  if (!drop) out.put(static_cast<unsigned char>(c));

  if (s.in_for_header) {
    if (c == ';') {
      if (s.for_semicolons < 2) {
        ++s.for_semicolons;
      } else {
        s.in_for_header = false;
      }
    }
    if (c == ')' && s.paren_depth <= 0) {
      s.in_for_header = false;
      s.for_semicolons = 0;
    }
  }

  note_directive_end(s, c);
  clear_word(s);
  s.prev_char = c;
}

}  // namespace

void indent_code_stream(ByteSource& in, ByteSink& out) {
  IndentState s;
  for (int c = in.get(); c != kEof; c = in.get()) {
    Lex lex = s.lexer.classify(static_cast<unsigned char>(c));
    switch (lex) {
      case Lex::comment_open:
      case Lex::comment_text:
      case Lex::comment_close:
        step_comment(s, out, c, lex);
        break;
      case Lex::literal_text:
      case Lex::literal_close:
        step_literal(s, out, c);
        break;
      case Lex::literal_open:
        s.literal_quote = c;
        step_code(s, out, c);
        break;
      case Lex::code:
        step_code(s, out, c);
        break;
    }
  }
}

int indent_code(Session& session) {
  Console& console = session.console;
  return run_character_pass(session, kScratch2, kScratch1, FailureMessage::silent,
                            [&console](ByteSource& in, ByteSink& out) {
                              // The echo is the file's own text, written from the same buffer.
                              TeeSink tee(out, console.out());
                              indent_code_stream(in, tee);
                              tee.flush();
                            });
}

}  // namespace qel
